// fmt's out-of-line part, compiled from fmt's own header for the nimb
// program, which links the C++ runtime statically and so cannot load the
// shared fmt library (it needs the shared C++ runtime).
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {
// The locale hooks are templates that nothing here instantiates otherwise.
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;
}  // namespace detail
FMT_END_NAMESPACE
