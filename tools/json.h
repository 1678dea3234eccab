// SPDX-License-Identifier: MIT
// JSON output: nlohmann-json where the build found it (PLLTUNE_JSON); else
// a stand-in that takes every value and keeps none, so that the program
// builds with nothing beyond a compiler, and -j says what it needs.
#ifndef PLLTUNE_TOOLS_JSON_H
#define PLLTUNE_TOOLS_JSON_H

#if PLLTUNE_JSON
#include <nlohmann/json.hpp>
#else
#include <cstddef>
#include <initializer_list>
#include <string>

namespace nlohmann {

class json {
 public:
  enum class error_handler_t { strict, replace, ignore };
  json() = default;
  json(std::nullptr_t) {}
  template <class T>
  json(const T&) {}
  json(std::initializer_list<json>) {}
  static json array(std::initializer_list<json> = {}) { return json(); }
  static json object(std::initializer_list<json> = {}) { return json(); }
  template <class K>
  json& operator[](const K&) { return *this; }
  template <class T>
  json& operator=(const T&) { return *this; }
  template <class T>
  void push_back(const T&) {}
  void push_back(std::initializer_list<json>) {}
  json& back() { return *this; }
  void update(const json&) {}
  template <class... A>
  void emplace_back(A&&...) {}
  bool is_null() const { return true; }
  bool contains(const std::string&) const { return false; }
  std::string dump(int = -1, char = ' ', bool = false, error_handler_t = error_handler_t::strict) const { return "null"; }
};

}  // namespace nlohmann
#endif

// Whether -j can be given: "" or what the build lacks.
inline const char* json_missing() {
#if PLLTUNE_JSON
  return "";
#else
  return "-j needs plltune built with nlohmann-json (Debian: nlohmann-json3-dev)";
#endif
}

#endif
