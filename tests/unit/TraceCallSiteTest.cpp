/*
 * Checks the helpers that turn a source path into its file name and a function signature into a
 * qualified function name. Also checks the two macros that apply them where they are written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "system_wrappers/TraceCallSite.h"

using lumo::trace::baseName;
using lumo::trace::qualifiedFunctionName;

// These run at compile time, so baseName must be usable in constant expressions. Both separator
// styles are handled, and a bare name comes back unchanged.
static_assert(baseName("C:\\src\\detectors\\detector_manager.cpp") == "detector_manager.cpp");
static_assert(baseName("/src/detectors/detector_manager.cpp") == "detector_manager.cpp");
static_assert(baseName("detector_manager.cpp") == "detector_manager.cpp");

// Return types, parameters, qualifiers and template-argument notes are removed. Operator names
// keep their parentheses or type, and lambda or anonymous-class names keep their enclosing
// signature.
TEST(TraceCallSite, QualifiedNamesFromCompilerSignatures) {
  const struct {
    const char* pretty;
    const char* expected;
  } cases[] = {
      {"void DetectorManager::CheckAll(int)", "DetectorManager::CheckAll"},
      {"bool ns::Detector::doCheck(bool) const", "ns::Detector::doCheck"},
      {"int main()", "main"},
      {"static int* a::B::make(char (*)(int))", "a::B::make"},
      {"std::array<int, 2> a::W<T>::f(T) [with T = int]", "a::W<T>::f"},
      {"bool a::W<T>::operator()() [with T = long]", "a::W<T>::operator()"},
      {"a::X::operator int() const", "a::X::operator int"},
      {"const std::string& a::C::name() const &", "a::C::name"},
      {"main()::<lambda()>", "main()::<lambda()>"},
      {"a::Widget::Widget(QWidget*)", "a::Widget::Widget"},
      // clang's spellings
      {"void (anonymous namespace)::Probe::run(int *)", "(anonymous namespace)::Probe::run"},
      {"auto a::M::run(a::D *)::(anonymous class)::operator()() const",
       "a::M::run(a::D *)::(anonymous class)::operator()"},
      {"T a::W<int>::f(T) [T = int]", "a::W<int>::f"},
      {"void a::W<int [3]>::f()", "a::W<int [3]>::f"},
  };
  for (const auto& c : cases) EXPECT_EQ(qualifiedFunctionName(c.pretty), c.expected) << c.pretty;
}

namespace demo {
// Members of a namespaced struct, so the function macro must give the full qualified name and the
// file macro only the base name.
struct Probe {
  const char* where() const { return LUMO_TRACE_FUNC; }
  const char* file() const { return LUMO_TRACE_FILE; }
};
}  // namespace demo

TEST(TraceCallSite, MacrosExpandAtTheCallSite) {
  EXPECT_STREQ(demo::Probe{}.where(), "demo::Probe::where");
  EXPECT_STREQ(demo::Probe{}.file(), "TraceCallSiteTest.cpp");
}
