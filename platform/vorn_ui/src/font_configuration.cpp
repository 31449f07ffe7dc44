#include "font_configuration.h"

#include <cstdlib>

namespace vorn_ui::detail {

namespace {

bool has_cache_folder(FcConfig* config)
{
    FcStrList* folders = FcConfigGetCacheDirs(config);
    if (folders == nullptr) {
        return false;
    }
    const bool any = FcStrListNext(folders) != nullptr;
    FcStrListDone(folders);
    return any;
}

} // namespace

// Fontconfig's own start (FcInit) also parses every configuration template the system ships
// (/usr/share/fontconfig/conf.avail, some forty files) only to keep their descriptions for listings of
// the configuration; no font lookup reads them, and they are most of its time. The rest is what that
// start does: the same file, the same includes, the same cache folders and the same font list.
FcConfig* load_font_configuration()
{
    if (std::getenv("FC_DEBUG") != nullptr || std::getenv("FONTCONFIG_SYSROOT") != nullptr) {
        return nullptr;
    }
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) {
        return nullptr;
    }
    if (FcConfigParseAndLoad(config, nullptr, FcTrue) != FcTrue || !has_cache_folder(config)
        || FcConfigBuildFonts(config) != FcTrue) {
        FcConfigDestroy(config);
        return nullptr;
    }
    return config;
}

void set_up_font_configuration()
{
    if (FcConfig* config = load_font_configuration()) {
        if (FcConfigSetCurrent(config) == FcTrue) {
            // The current configuration keeps this reference for as long as the process runs.
            return;
        }
        FcConfigDestroy(config);
    }
    FcInit();
}

} // namespace vorn_ui::detail
