// The built-in place tables. Auxiliary and minor auxiliary cities sit at the
// named city's public-domain gazetteer coordinates, to two decimals.
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/places.hpp"

namespace ombrix_products::places {
namespace {

// One line of a literal table. The fields are filled by position, and longitude comes before
// latitude: Huntsville is -86.59, 34.73. Both are doubles, so a swapped pair would compile and put
// the place somewhere else entirely.
struct Row {
  // The key by which place_class, include_slugs and a plan's city slug find a place, compared
  // exactly and with case. The rows below start it with the state, which keeps namesakes apart:
  // il_springfield, ma_springfield and mo_springfield are three places, as are mn_rochester and
  // ny_rochester two.
  const char* slug;
  // The text carried through to SelectedPlace. It is not derived from the slug and may hold
  // punctuation the slug lacks, as "Coeur d'Alene, ID" does against id_coeur_dalene, so the two
  // have to be edited together.
  const char* label;
  // Degrees, negative west of Greenwich, so the rows below all have a negative value here.
  double lon;
  // Degrees north. A step of 0.01 is about 1.1 km on the ground, so rounding to two decimals moves
  // a place by little compared with the 20 km floor on spacing that dense maps use.
  double lat;
};

// Turns literal rows into places, keeping their order. Each gets the same label half height as the
// metros, so a row cannot set its own size; the difference between classes comes from the
// footprint caps in selection.cpp, which look the slug up again through place_class.
std::vector<BuiltInPlace> places_of(std::initializer_list<Row> rows) {
  std::vector<BuiltInPlace> out;
  out.reserve(rows.size());
  // The braces fill BuiltInPlace by position: slug, label, longitude, latitude, half height. A
  // change to the order of its fields has to be matched here, in major_metro_places and in the
  // places_of rows.
  for (const auto& r : rows) out.push_back({r.slug, r.label, r.lon, r.lat, named_geometry::kMetroLabelHalfDeg});
  return out;
}

}  // namespace

// Built from the metro rows of named_geometry instead of a list of its own, so a metro added there
// becomes a major place too. place_label_plan_for_domain also tests domain slugs against this
// table, so the new slug gains a metro label plan with its own city as the one to name.
const std::vector<BuiltInPlace>& major_metro_places() {
  // Filled by the lambda on the first call and kept for the rest of the program. The language
  // makes the initialisation of a local static run once even when several threads arrive together,
  // and the const lets them share the result without a lock.
  static const std::vector<BuiltInPlace> places = [] {
    std::vector<BuiltInPlace> out;
    // The order of the metro rows is kept and has an effect: select_places_for_bounds gives
    // earlier entries a slightly higher score, so reordering the rows can change which of two
    // close rivals is labelled.
    for (const auto& m : named_geometry::metro_rows()) {
      out.push_back({std::string(m.slug), std::string(m.label), m.lon, m.lat, named_geometry::kMetroLabelHalfDeg});
    }
    return out;
  }();
  // Returns a reference to the one table, not a copy; place_label_pool relies on this when it
  // stores the address and reads through it later.
  return places;
}

// Second tier, added to the pool from the MajorAndAux density up. These places follow all the
// major ones there, so their share of the score for list position is smaller than that of any
// major place. place_class searches this table before the minor one, so a slug present in both
// would count as auxiliary and take the larger footprint cap of 1.05.
const std::vector<BuiltInPlace>& auxiliary_places() {
  // Rows are grouped by state for the reader. Lookups scan from the start and need no sorting, but
  // position does carry weight: in a pool of 101 places, each step down the list costs 0.1 / 100 =
  // 0.001 of score. A new row therefore also shifts the scores of the others slightly, which
  // matters only where two places are nearly level.
  static const std::vector<BuiltInPlace> places = places_of({
      {"al_huntsville", "Huntsville, AL", -86.59, 34.73},
      {"al_mobile", "Mobile, AL", -88.04, 30.69},
      {"al_montgomery", "Montgomery, AL", -86.30, 32.37},
      {"ar_fayetteville", "Fayetteville, AR", -94.16, 36.06},
      {"az_tucson", "Tucson, AZ", -110.97, 32.22},
      {"ca_bakersfield", "Bakersfield, CA", -119.02, 35.37},
      {"ca_fresno", "Fresno, CA", -119.79, 36.74},
      {"ca_monterey", "Monterey, CA", -121.89, 36.60},
      {"ca_palm_springs", "Palm Springs, CA", -116.55, 33.83},
      {"ca_redding", "Redding, CA", -122.39, 40.59},
      {"ca_san_jose", "San Jose, CA", -121.89, 37.34},
      {"ca_san_luis_obispo", "San Luis Obispo, CA", -120.66, 35.28},
      {"ca_santa_barbara", "Santa Barbara, CA", -119.70, 34.42},
      {"ca_santa_rosa", "Santa Rosa, CA", -122.71, 38.44},
      {"co_colorado_springs", "Colorado Springs, CO", -104.82, 38.83},
      {"co_fort_collins", "Fort Collins, CO", -105.08, 40.59},
      {"co_grand_junction", "Grand Junction, CO", -108.55, 39.06},
      {"co_pueblo", "Pueblo, CO", -104.61, 38.25},
      {"ct_new_haven", "New Haven, CT", -72.93, 41.31},
      {"de_dover", "Dover, DE", -75.52, 39.16},
      {"fl_fort_myers", "Fort Myers, FL", -81.87, 26.64},
      {"fl_jacksonville", "Jacksonville, FL", -81.66, 30.33},
      {"fl_pensacola", "Pensacola, FL", -87.22, 30.42},
      {"fl_tallahassee", "Tallahassee, FL", -84.28, 30.44},
      {"fl_west_palm_beach", "West Palm Beach, FL", -80.05, 26.72},
      {"ga_augusta", "Augusta, GA", -81.97, 33.47},
      {"ga_macon", "Macon, GA", -83.63, 32.84},
      {"ga_savannah", "Savannah, GA", -81.10, 32.08},
      {"ia_cedar_rapids", "Cedar Rapids, IA", -91.67, 41.98},
      {"ia_davenport", "Davenport, IA", -90.58, 41.52},
      {"ia_sioux_city", "Sioux City, IA", -96.40, 42.50},
      {"id_coeur_dalene", "Coeur d'Alene, ID", -116.78, 47.68},
      {"id_idaho_falls", "Idaho Falls, ID", -112.03, 43.49},
      {"id_pocatello", "Pocatello, ID", -112.45, 42.87},
      {"il_peoria", "Peoria, IL", -89.59, 40.69},
      {"il_rockford", "Rockford, IL", -89.09, 42.27},
      {"il_springfield", "Springfield, IL", -89.65, 39.80},
      {"in_evansville", "Evansville, IN", -87.57, 37.97},
      {"in_fort_wayne", "Fort Wayne, IN", -85.14, 41.08},
      {"in_south_bend", "South Bend, IN", -86.25, 41.68},
      {"ks_dodge_city", "Dodge City, KS", -100.02, 37.75},
      {"ks_salina", "Salina, KS", -97.61, 38.84},
      {"ks_topeka", "Topeka, KS", -95.68, 39.05},
      {"ky_bowling_green", "Bowling Green, KY", -86.44, 36.99},
      {"ky_lexington", "Lexington, KY", -84.50, 38.04},
      {"ky_paducah", "Paducah, KY", -88.60, 37.08},
      {"la_baton_rouge", "Baton Rouge, LA", -91.15, 30.45},
      {"la_lafayette", "Lafayette, LA", -92.02, 30.22},
      {"la_lake_charles", "Lake Charles, LA", -93.22, 30.23},
      {"la_shreveport", "Shreveport, LA", -93.75, 32.53},
      {"ma_springfield", "Springfield, MA", -72.59, 42.10},
      {"ma_worcester", "Worcester, MA", -71.80, 42.26},
      {"md_frederick", "Frederick, MD", -77.41, 39.41},
      {"me_bangor", "Bangor, ME", -68.77, 44.80},
      {"mi_grand_rapids", "Grand Rapids, MI", -85.67, 42.96},
      {"mi_lansing", "Lansing, MI", -84.56, 42.73},
      {"mi_traverse_city", "Traverse City, MI", -85.62, 44.76},
      {"mn_duluth", "Duluth, MN", -92.10, 46.79},
      {"mn_rochester", "Rochester, MN", -92.47, 44.02},
      {"mn_st_cloud", "St. Cloud, MN", -94.16, 45.56},
      {"mo_columbia", "Columbia, MO", -92.33, 38.95},
      {"mo_kansas_city", "Kansas City, MO", -94.58, 39.10},
      {"mo_springfield", "Springfield, MO", -93.29, 37.21},
      {"ms_gulfport", "Gulfport, MS", -89.09, 30.37},
      {"ms_hattiesburg", "Hattiesburg, MS", -89.29, 31.33},
      {"ms_tupelo", "Tupelo, MS", -88.70, 34.26},
      {"mt_bozeman", "Bozeman, MT", -111.04, 45.68},
      {"mt_great_falls", "Great Falls, MT", -111.30, 47.50},
      {"mt_missoula", "Missoula, MT", -113.99, 46.87},
      {"nc_asheville", "Asheville, NC", -82.55, 35.60},
      {"nc_greensboro", "Greensboro, NC", -79.79, 36.07},
      {"nc_raleigh", "Raleigh, NC", -78.64, 35.78},
      {"nc_wilmington", "Wilmington, NC", -77.94, 34.23},
      {"nd_bismarck", "Bismarck, ND", -100.78, 46.81},
      {"nd_grand_forks", "Grand Forks, ND", -97.03, 47.93},
      {"ne_lincoln", "Lincoln, NE", -96.70, 40.81},
      {"ne_north_platte", "North Platte, NE", -100.77, 41.12},
      {"ne_scottsbluff", "Scottsbluff, NE", -103.67, 41.87},
      {"nh_portsmouth", "Portsmouth, NH", -70.76, 43.07},
      {"nj_atlantic_city", "Atlantic City, NJ", -74.42, 39.36},
      {"nm_roswell", "Roswell, NM", -104.52, 33.39},
      {"nm_santa_fe", "Santa Fe, NM", -105.94, 35.69},
      {"nv_elko", "Elko, NV", -115.76, 40.83},
      {"ny_albany", "Albany, NY", -73.76, 42.65},
      {"ny_binghamton", "Binghamton, NY", -75.92, 42.10},
      {"ny_buffalo", "Buffalo, NY", -78.88, 42.89},
      {"ny_rochester", "Rochester, NY", -77.61, 43.16},
      {"ny_syracuse", "Syracuse, NY", -76.15, 43.05},
      {"oh_cincinnati", "Cincinnati, OH", -84.51, 39.10},
      {"oh_cleveland", "Cleveland, OH", -81.69, 41.50},
      {"oh_dayton", "Dayton, OH", -84.19, 39.76},
      {"oh_toledo", "Toledo, OH", -83.56, 41.65},
      {"ok_enid", "Enid, OK", -97.88, 36.40},
      {"ok_lawton", "Lawton, OK", -98.39, 34.61},
      {"ok_tulsa", "Tulsa, OK", -95.99, 36.15},
      {"or_bend", "Bend, OR", -121.31, 44.06},
      {"or_eugene", "Eugene, OR", -123.09, 44.05},
      {"or_medford", "Medford, OR", -122.88, 42.33},
      {"pa_erie", "Erie, PA", -80.09, 42.13},
      {"pa_harrisburg", "Harrisburg, PA", -76.88, 40.27},
      {"pa_pittsburgh", "Pittsburgh, PA", -79.99, 40.44},
      {"pa_state_college", "State College, PA", -77.86, 40.79},
      {"ri_newport", "Newport, RI", -71.31, 41.49},
      {"sc_columbia", "Columbia, SC", -81.03, 34.00},
      {"sc_greenville", "Greenville, SC", -82.39, 34.85},
      {"sc_myrtle_beach", "Myrtle Beach, SC", -78.89, 33.69},
      {"sd_pierre", "Pierre, SD", -100.35, 44.37},
      {"sd_rapid_city", "Rapid City, SD", -103.23, 44.08},
      {"tn_chattanooga", "Chattanooga, TN", -85.31, 35.05},
      {"tn_knoxville", "Knoxville, TN", -83.92, 35.96},
      {"tn_memphis", "Memphis, TN", -90.05, 35.15},
      {"tx_abilene", "Abilene, TX", -99.73, 32.45},
      {"tx_amarillo", "Amarillo, TX", -101.83, 35.22},
      {"tx_beaumont", "Beaumont, TX", -94.10, 30.08},
      {"tx_brownsville", "Brownsville, TX", -97.50, 25.90},
      {"tx_corpus_christi", "Corpus Christi, TX", -97.40, 27.80},
      {"tx_el_paso", "El Paso, TX", -106.49, 31.76},
      {"tx_lubbock", "Lubbock, TX", -101.86, 33.58},
      {"tx_midland", "Midland, TX", -102.08, 32.00},
      {"tx_waco", "Waco, TX", -97.15, 31.55},
      {"ut_moab", "Moab, UT", -109.55, 38.57},
      {"ut_ogden", "Ogden, UT", -111.97, 41.22},
      {"ut_st_george", "St. George, UT", -113.58, 37.10},
      {"va_charlottesville", "Charlottesville, VA", -78.48, 38.03},
      {"va_norfolk", "Norfolk, VA", -76.29, 36.85},
      {"va_roanoke", "Roanoke, VA", -79.94, 37.27},
      {"vt_montpelier", "Montpelier, VT", -72.58, 44.26},
      {"wa_bellingham", "Bellingham, WA", -122.48, 48.75},
      {"wa_olympia", "Olympia, WA", -122.90, 47.04},
      {"wa_spokane", "Spokane, WA", -117.43, 47.66},
      {"wa_yakima", "Yakima, WA", -120.51, 46.60},
      {"wi_eau_claire", "Eau Claire, WI", -91.50, 44.81},
      {"wi_green_bay", "Green Bay, WI", -88.02, 44.51},
      {"wi_madison", "Madison, WI", -89.40, 43.07},
      {"wv_huntington", "Huntington, WV", -82.45, 38.42},
      {"wv_morgantown", "Morgantown, WV", -79.96, 39.63},
      {"wy_casper", "Casper, WY", -106.31, 42.87},
      {"wy_jackson", "Jackson, WY", -110.76, 43.48},
  });
  return places;
}

// Third tier, used only at the Dense density and placed last in the pool. Its footprints are
// capped at 0.58 degrees of half height, so moving a row between this table and the auxiliary one
// changes both the density at which the place first appears and how much room it claims. A row
// copied into both would enter a dense pool twice; the second copy, 0 km from the first, then
// fails the spacing test once the first is picked.
const std::vector<BuiltInPlace>& minor_auxiliary_places() {
  // Some rows are closer together than any label plan allows. Oxnard and Ventura differ by 0.05
  // degrees of longitude and 0.07 of latitude, roughly 9 km, while the dense spacing never falls
  // below 20 km, so at most one of them is labelled on a map and the score decides which is tried
  // first.
  static const std::vector<BuiltInPlace> places = places_of({
      {"al_dothan", "Dothan, AL", -85.39, 31.22},
      {"ar_texarkana", "Texarkana, AR", -94.05, 33.44},
      {"az_flagstaff", "Flagstaff, AZ", -111.65, 35.20},
      {"az_yuma", "Yuma, AZ", -114.63, 32.69},
      {"ca_arcata", "Arcata, CA", -124.08, 40.87},
      {"ca_chico", "Chico, CA", -121.84, 39.73},
      {"ca_eureka", "Eureka, CA", -124.16, 40.80},
      {"ca_napa", "Napa, CA", -122.29, 38.30},
      {"ca_oxnard", "Oxnard, CA", -119.18, 34.20},
      {"ca_santa_cruz", "Santa Cruz, CA", -122.03, 36.97},
      {"ca_truckee", "Truckee, CA", -120.18, 39.33},
      {"ca_ukiah", "Ukiah, CA", -123.21, 39.15},
      {"ca_ventura", "Ventura, CA", -119.23, 34.27},
      {"co_durango", "Durango, CO", -107.88, 37.28},
      {"co_steamboat_springs", "Steamboat Springs, CO", -106.83, 40.48},
      {"fl_key_west", "Key West, FL", -81.78, 24.56},
      {"fl_panama_city", "Panama City, FL", -85.66, 30.16},
      {"ga_valdosta", "Valdosta, GA", -83.28, 30.83},
      {"id_lewiston", "Lewiston, ID", -117.02, 46.42},
      {"id_twin_falls", "Twin Falls, ID", -114.46, 42.56},
      {"il_quincy", "Quincy, IL", -91.41, 39.94},
      {"in_bloomington", "Bloomington, IN", -86.53, 39.17},
      {"ks_hays", "Hays, KS", -99.33, 38.88},
      {"ky_owensboro", "Owensboro, KY", -87.11, 37.77},
      {"la_alexandria", "Alexandria, LA", -92.45, 31.31},
      {"me_bar_harbor", "Bar Harbor, ME", -68.20, 44.39},
      {"mi_marquette", "Marquette, MI", -87.40, 46.54},
      {"mn_mankato", "Mankato, MN", -94.00, 44.16},
      {"mo_joplin", "Joplin, MO", -94.51, 37.08},
      {"mt_kalispell", "Kalispell, MT", -114.31, 48.20},
      {"nc_boone", "Boone, NC", -81.67, 36.22},
      {"nv_winnemucca", "Winnemucca, NV", -117.74, 40.97},
      {"nm_farmington", "Farmington, NM", -108.21, 36.73},
      {"ny_lake_placid", "Lake Placid, NY", -73.98, 44.28},
      {"ny_watertown", "Watertown, NY", -75.91, 43.97},
      {"oh_athens", "Athens, OH", -82.10, 39.33},
      {"ok_bartlesville", "Bartlesville, OK", -95.98, 36.75},
      {"or_astoria", "Astoria, OR", -123.83, 46.19},
      {"or_klamath_falls", "Klamath Falls, OR", -121.78, 42.22},
      {"pa_williamsport", "Williamsport, PA", -77.00, 41.24},
      {"sc_beaufort", "Beaufort, SC", -80.67, 32.43},
      {"sd_spearfish", "Spearfish, SD", -103.86, 44.49},
      {"tn_cookeville", "Cookeville, TN", -85.50, 36.16},
      {"tx_del_rio", "Del Rio, TX", -100.90, 29.36},
      {"tx_harlingen", "Harlingen, TX", -97.70, 26.19},
      {"ut_price", "Price, UT", -110.81, 39.60},
      {"va_danville", "Danville, VA", -79.40, 36.59},
      {"wa_walla_walla", "Walla Walla, WA", -118.34, 46.06},
      {"wi_rhinelander", "Rhinelander, WI", -89.41, 45.64},
      {"wy_laramie", "Laramie, WY", -105.59, 41.31},
  });
  return places;
}

}  // namespace ombrix_products::places
