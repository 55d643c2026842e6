/*
 * Maps POSIX-style locale names to Windows locale identifiers through a fixed table, and picks the
 * system default locale. lcidFromLocaleName normalises a name and looks it up, first whole and
 * then by language alone, and falls back to EnglishUnitedStates. lcidFromEnvironment passes it the
 * first locale variable that is set, and systemDefaultLcid uses that path only off Windows.
 */
#include "fonts/font_system.h"

#include <cstdlib>

#include "core/ascii.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace typhalor::fonts {
namespace {

// One table row: a key spelled as lcidFromLocaleName normalises it, and its identifier. Several
// keys may share one identifier.
struct LocaleId {
    const char* name;  // language, or language_TERRITORY
    std::int32_t lcid;
};

// The common languages, with the territory Windows takes as each language's default listed
// first under the bare language.
constexpr LocaleId Locales[] = {
    {"ar", 0x0401},    {"ar_SA", 0x0401}, {"ar_EG", 0x0C01}, {"bg", 0x0402},    {"bg_BG", 0x0402},
    {"ca", 0x0403},    {"ca_ES", 0x0403}, {"cs", 0x0405},    {"cs_CZ", 0x0405}, {"da", 0x0406},
    {"da_DK", 0x0406}, {"de", 0x0407},    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},
    {"de_LU", 0x1007}, {"el", 0x0408},    {"el_GR", 0x0408}, {"en", 0x0409},    {"en_US", 0x0409},
    {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809},
    {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"es", 0x0C0A},    {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"es_AR", 0x2C0A}, {"es_CO", 0x240A}, {"es_CL", 0x340A}, {"es_US", 0x540A}, {"et", 0x0425},
    {"et_EE", 0x0425}, {"fa", 0x0429},    {"fa_IR", 0x0429}, {"fi", 0x040B},    {"fi_FI", 0x040B},
    {"fr", 0x040C},    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"he", 0x040D},    {"he_IL", 0x040D}, {"hi", 0x0439},    {"hi_IN", 0x0439},
    {"hr", 0x041A},    {"hr_HR", 0x041A}, {"hu", 0x040E},    {"hu_HU", 0x040E}, {"id", 0x0421},
    {"id_ID", 0x0421}, {"is", 0x040F},    {"is_IS", 0x040F}, {"it", 0x0410},    {"it_IT", 0x0410},
    {"it_CH", 0x0810}, {"ja", 0x0411},    {"ja_JP", 0x0411}, {"ko", 0x0412},    {"ko_KR", 0x0412},
    {"lt", 0x0427},    {"lt_LT", 0x0427}, {"lv", 0x0426},    {"lv_LV", 0x0426}, {"ms", 0x043E},
    {"ms_MY", 0x043E}, {"nb", 0x0414},    {"nb_NO", 0x0414}, {"no", 0x0414},    {"no_NO", 0x0414},
    {"nn", 0x0814},    {"nn_NO", 0x0814}, {"nl", 0x0413},    {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"pl", 0x0415},    {"pl_PL", 0x0415}, {"pt", 0x0816},    {"pt_PT", 0x0816}, {"pt_BR", 0x0416},
    {"ro", 0x0418},    {"ro_RO", 0x0418}, {"ru", 0x0419},    {"ru_RU", 0x0419}, {"sk", 0x041B},
    {"sk_SK", 0x041B}, {"sl", 0x0424},    {"sl_SI", 0x0424}, {"sr", 0x081A},    {"sr_RS", 0x241A},
    {"sv", 0x041D},    {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"th", 0x041E},    {"th_TH", 0x041E},
    {"tr", 0x041F},    {"tr_TR", 0x041F}, {"uk", 0x0422},    {"uk_UA", 0x0422}, {"vi", 0x042A},
    {"vi_VN", 0x042A}, {"zh", 0x0804},    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"zh_SG", 0x1004},
};

// Linear scan for an exact, case-sensitive match of the normalised key. It returns 0 for no match;
// no row holds 0, so callers can test the result as a bool.
std::int32_t find(std::string_view key) {
    for (const auto& l : Locales)
        if (key == l.name) return l.lcid;
    return 0;
}

}  // namespace

std::int32_t lcidFromLocaleName(std::string_view name) {
    // "de_DE.UTF-8@euro" -> "de_DE"; "pt-BR" -> "pt_BR".
    const auto end = name.find_first_of(".@");
    if (end != std::string_view::npos) name = name.substr(0, end);
    std::string key(name);
    for (auto& c : key) {
        if (c == '-') c = '_';
    }
    // The language part (everything before the first underscore, or the whole name without one)
    // goes through asciiLower. Letters a to z after it are raised, so "PT_br" becomes "pt_BR", the
    // table's spelling.
    const auto sep = key.find('_');
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (sep == std::string::npos || i < sep) {
            key[i] = asciiLower(c);
        } else if (c >= 'a' && c <= 'z') {
            key[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    // Exact match first, then the language alone, so "fr_XX" gets the "fr" row. A name that
    // matches neither, such as "C" (lowered to "c"), ends at EnglishUnitedStates.
    if (const auto id = find(key)) return id;
    if (sep != std::string::npos)
        if (const auto id = find(std::string_view(key).substr(0, sep))) return id;
    return EnglishUnitedStates;
}

std::int32_t lcidFromEnvironment() {
    // The first variable that is set and non-empty decides alone. With LC_ALL=C and LANG=de_DE the
    // result is EnglishUnitedStates, because an unknown name is never passed on to the next
    // variable.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return lcidFromLocaleName(value);
    }
    return EnglishUnitedStates;
}

std::int32_t systemDefaultLcid() {
#ifdef _WIN32
    // GetSystemDefaultLCID returns an unsigned LCID, cast to the signed type the rest of this code
    // uses.
    return static_cast<std::int32_t>(GetSystemDefaultLCID());
#else
    return lcidFromEnvironment();
#endif
}

}  // namespace typhalor::fonts
