#pragma once

// The document that tells an agent what the installed module can do: entry
// points, command-line commands, each model's products, the domain catalogue
// and the request members agents usually set.

#include <string>
#include <string_view>

namespace ombrix_python {

inline constexpr std::string_view kPackageName = "ombrix";
// The package version, as the build metadata states it.
inline constexpr std::string_view kPackageVersion = "0.4.4";

// Pretty JSON (two-space indent, keys of every object in ascending byte
// order, no final line feed). Built afresh from the catalogues on every call.
std::string agent_capabilities_json_impl();

}  // namespace ombrix_python
