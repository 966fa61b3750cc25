/*
 * Carries success or failure through return values: a function returns its value, ok() or
 * err(...), the implicit constructors wrap it, and the caller tests the Result before reading
 * value() or error().
 */
#pragma once
// Every fallible operation answers a Result: a value, or a human-readable message.
#include <string>
#include <utility>
#include <variant>

namespace brenvik {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Chosen by index, because with T = std::string both alternatives have the same type and a
  // choice by type would not compile.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.message)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // On a success this throws std::bad_variant_access, while Result<void> answers an empty string.
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.message)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool ok_ = true;
};

inline Result<void> ok() { return {}; }

}  // namespace brenvik
