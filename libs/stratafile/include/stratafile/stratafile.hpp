// The read-only HDF5 reader: everything a caller needs in one include.
#pragma once

#include "stratafile/cache.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"
#include "stratafile/file.hpp"
#include "stratafile/filters.hpp"
#include "stratafile/io.hpp"
#include "stratafile/messages.hpp"
#include "stratafile/object_header.hpp"
#include "stratafile/storage.hpp"
#include "stratafile/superblock.hpp"
