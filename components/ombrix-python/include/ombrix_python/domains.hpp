#pragma once
// Map domains named by text: the slug normalisation of the Python layer,
// custom bounding boxes, catalogue and country names, display labels and the
// domain listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/shared_context/shared_context.hpp"

namespace ombrix_python {

using ombrix_products::shared_context::DomainSpec;

// Trimmed of Unicode white space, ASCII A-Z lower-cased, blanks and hyphens
// turned into underscores.
std::string normalize_slug(std::string_view text);

// A custom domain: four finite bounds with south < north inside [-90, 90] and
// longitudes within +-360, and a slug that can name an output folder.
// ValueError otherwise (PythonError).
DomainSpec bounds_domain(std::string_view name, const std::vector<double>& bounds);

// A catalogue domain with a box (by exact slug after normalisation) or a
// country (by its lookup key); ValueError "unknown bounded domain ..." otherwise.
DomainSpec resolve_named_domain(std::string_view name);

// The catalogue label of a slug, else the slug's words capitalised.
std::string domain_label_for_slug(std::string_view slug);

// The catalogue's bounded domains as {count, domains}, sorted by slug,
// optionally of one kind and cut to `limit` items.
std::string list_domains_json(const std::optional<std::string_view>& kind, const std::optional<std::uint64_t>& limit);

}  // namespace ombrix_python
