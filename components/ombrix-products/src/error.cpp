#include "ombrix_products/error.hpp"

namespace ombrix_products {

// Every variant carries its text unchanged: operating-system messages (with the
// path they concern), the JSON writer's message, or the composed text of the caller.
ProductsError ProductsError::io(std::string text) { return {Kind::Io, std::move(text)}; }
ProductsError ProductsError::json(std::string text) { return {Kind::Json, std::move(text)}; }
ProductsError ProductsError::other(std::string text) { return {Kind::Other, std::move(text)}; }

}  // namespace ombrix_products
