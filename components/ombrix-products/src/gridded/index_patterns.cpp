// Which index inventory entries each family's loaders read, per model and product.
#include <array>
#include <initializer_list>

#include "ombrix_products/gridded/family_fetch.hpp"

namespace ombrix_products::gridded {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::ModelId;

namespace {

// Compares whole strings and case: "sfc" matches only "sfc".
bool is_one_of(std::string_view product, std::initializer_list<std::string_view> products) {
  for (std::string_view p : products) {
    if (product == p) return true;
  }
  return false;
}

std::vector<std::string> texts(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

// An empty list means that there is no entry for this pair. The product and the model are tested
// separately, so each listed product is accepted with each of the three models.
std::vector<std::string> surface_patterns(ModelId model, std::string_view product) {
  if (!is_one_of(product, {"sfc", "nat-na", "pgrb2.0p25"})) return {};
  if (model != ModelId::Hrrr && model != ModelId::Gfs && model != ModelId::RrfsA) return {};
  auto patterns = texts({"PRES:surface", "HGT:surface", "GP:surface", "TMP:2 m above ground", "SPFH:2 m above ground",
                         "UGRD:10 m above ground", "VGRD:10 m above ground"});
  // GFS and RRFS-A surface loaders also read 2 m dewpoint and relative humidity.
  if (model != ModelId::Hrrr) patterns.insert(patterns.end(), {"DPT:2 m above ground", "RH:2 m above ground"});
  return patterns;
}

// These patterns name a variable without a level, whereas the surface list ties each variable to
// one level. An unlisted product or model gives an empty list.
std::vector<std::string> pressure_patterns(ModelId model, std::string_view product) {
  if (!is_one_of(product, {"prs", "prs-na", "pgrb2.0p25"})) return {};
  switch (model) {
    case ModelId::Hrrr:
      return texts({"HGT", "TMP", "SPFH", "VVEL", "UGRD", "VGRD", "ABSV", "CLWMR", "CIMIXR", "ICMR", "RWMR", "SNMR",
                    "GRLE"});
    case ModelId::Gfs: return texts({"HGT", "TMP", "RH", "UGRD", "VGRD"});
    // Several names cover one need here: HGT or GP for height, and SPFH, DPT or RH for moisture.
    case ModelId::RrfsA: return texts({"HGT", "GP", "TMP", "SPFH", "DPT", "RH", "UGRD", "VGRD"});
    default: return {};
  }
}

// Each product has its own list. The first two also require a certain model, so "sfc" for anything
// but HRRR falls through to the empty list.
std::vector<std::string> native_patterns(ModelId model, std::string_view product) {
  if (product == "sfc" && model == ModelId::Hrrr) {
    // Some quantities are listed under more than one name or level, such as MSLMA, PRMSL and MSLET
    // for mean sea level pressure, and GUST at the surface and at 10 m.
    return texts({"PRES:surface", "APCP:surface", "TMP:2 m above ground", "DPT:2 m above ground",
                  "RH:2 m above ground", "UGRD:10 m above ground", "VGRD:10 m above ground", "GUST:surface",
                  "GUST:10 m above ground", "MSLMA:mean sea level", "PRMSL:mean sea level", "MSLET:mean sea level",
                  "LCDC:low cloud layer", "MCDC:middle cloud layer", "HCDC:high cloud layer",
                  "MXUPHL:5000-2000 m above ground", "WIND:10 m above ground", "VIS:surface",
                  // What the native thermodynamic candidates of the file read: parcel CAPE and
                  // CIN, the LCL height with the terrain it is measured from, the lifted index.
                  "CAPE:surface", "CIN:surface", "CAPE:90-0 mb above ground", "CIN:90-0 mb above ground",
                  "CAPE:255-0 mb above ground", "CIN:255-0 mb above ground",
                  "HGT:level of adiabatic condensation from sfc", "HGT:surface", "LAI:surface"});
  }
  if (product == "pgrb2.0p25" && model == ModelId::Gfs) {
    // What the GFS native thermodynamic candidates read: surface and layer CAPE and CIN and the
    // surface lifted index.
    return texts({"CAPE:surface", "CIN:surface", "CAPE:90-0 mb above ground", "CIN:90-0 mb above ground",
                  "CAPE:255-0 mb above ground", "CIN:255-0 mb above ground", "LFTX:surface"});
  }
  // No model is tested here, so any model that asks for "nat-na" gets this list.
  if (product == "nat-na") {
    return texts({"CAPE:surface", "CIN:surface", "LFTX:500-1000 mb", "CAPE:90-0 mb above ground",
                  "CIN:90-0 mb above ground", "CAPE:255-0 mb above ground", "CIN:255-0 mb above ground",
                  "HGT:cloud base", "PRES:cloud base"});
  }
  return {};
}

}  // namespace

// The descriptor decides which part of a file is wanted, so one product can give different lists.
// HRRR "sfc" yields seven patterns as a surface bundle, a much longer list as a native one and
// none as a pressure one. A pattern added for a loader belongs in the list of that loader's
// descriptor.
std::vector<std::string> bundle_fetch_variable_patterns(ModelId model, CanonicalBundleDescriptor descriptor,
                                                        std::string_view product) {
  // Without a default case, a compiler that checks enum switches can point out a descriptor added
  // later. The return after the switch covers values outside the enumerators.
  switch (descriptor) {
    case CanonicalBundleDescriptor::SurfaceAnalysis: return surface_patterns(model, product);
    case CanonicalBundleDescriptor::PressureAnalysis: return pressure_patterns(model, product);
    case CanonicalBundleDescriptor::NativeAnalysis: return native_patterns(model, product);
  }
  return {};
}

}  // namespace ombrix_products::gridded
