#pragma once
// The parcel module in one include.
#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/params/cape/profile.hpp"
#include "sondrix/params/cape/thermo.hpp"
