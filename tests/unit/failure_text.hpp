// A module failure as the script would read it, made apart from the module's own frame.
#pragma once

#include <string>

#include "qvtr/result.hpp"

inline std::string messageOf(const qvtr::Failure& failure) {
  if (!failure) return "<no failure>";
  return std::string(failure.text) + failure.subject;
}
