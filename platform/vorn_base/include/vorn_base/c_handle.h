#pragma once

// How the platform owns a handle from a C library (SDL, Cairo, Pango, GLib and GIO): a `std::unique_ptr`
// whose deleter is the library's own release function, held from the moment the handle is created so that
// no early return can leak it.
//
//     using LayoutPtr = std::unique_ptr<PangoLayout, vorn::Free<g_object_unref>>;
//     LayoutPtr layout(pango_layout_new(context));

#include <memory>

namespace vorn {

/// A deleter that hands a non-null handle to the C library's release function `Release`; whatever that
/// function returns is ignored.
template <auto Release>
struct Free {
    template <typename T>
    void operator()(T* handle) const
    {
        if (handle != nullptr) {
            static_cast<void>(Release(handle));
        }
    }
};

} // namespace vorn
