#pragma once
// The component string table. Component message n is string 28000 + n.
#include <string>

namespace velmaro {

inline constexpr int kComponentStringBase = 28000;

// The string with the given resource number; empty when there is none.
std::string LoadResStr(int id);

// Component message n (string 28000 + n).
inline std::string LoadCompStr(int n) { return LoadResStr(kComponentStringBase + n); }

}  // namespace velmaro
