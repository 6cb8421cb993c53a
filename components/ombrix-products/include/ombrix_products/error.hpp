#pragma once
// The products error: what planning, loading and publication can fail at. Every
// display text is built in the table of src/error.cpp.

#include <cstdint>
#include <exception>
#include <string>

namespace ombrix_products {

class ProductsError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    Io,     // an operating-system failure: folder creation, create, write, sync, rename, read
    Json,   // a value that has no JSON form (a path or text that is not UTF-8)
    Other,  // everything else, carried as its text (lane failures among them)
  };

  static ProductsError io(std::string text);
  static ProductsError json(std::string text);
  static ProductsError other(std::string text);

  Kind kind() const { return kind_; }
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  ProductsError(Kind kind, std::string display) : kind_(kind), display_(std::move(display)) {}

  Kind kind_;
  std::string display_;
};

}  // namespace ombrix_products
