// A module failure as the script would read it, made apart from the module's own frame.
#pragma once

#include <cstring>
#include <string>

#include "qvtr/result.hpp"

inline std::string messageOf(const qvtr::Failure& failure) {
  if (!failure) return "<no failure>";
  std::string message = failure.text;
  if (failure.withSystemText) return message + std::strerror(static_cast<int>(failure.systemError));
  return message.append(failure.subject);
}
