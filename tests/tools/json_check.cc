// Exits 0 when standard input is exactly one JSON document (surrounding white space allowed).
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

int main() {
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return nlohmann::json::accept(text) ? 0 : 1;
}
