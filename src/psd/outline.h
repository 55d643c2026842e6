#pragma once

#include <string>
#include <vector>

#include "psd/psd_file.h"

// The shape of a document as the reader finds it, without offsets: the header, where the
// layer records live, each record's name, group marker and block keys, the global blocks. A
// save keeps all of it but the Txt2 it drops, so the outline of what it writes (and of what
// it plans to write) must be the source's.
namespace typhalor::psd {

struct RecordOutline {
    std::string name;
    SectionType section = SectionType::None;
    std::vector<FourCC> keys;
    bool operator==(const RecordOutline&) const = default;
};

struct Outline {
    Header header;
    bool layersInGlobalBlock = false;
    MaskInfo maskInfo = MaskInfo::None;
    std::vector<RecordOutline> records;
    std::vector<FourCC> globalKeys;
};

Outline outlineOf(const PsdFile& file);

// The first way `actual` differs from `expected`, in words ("layer 2 'Title' has the blocks
// luni, TySh instead of luni, TySh, lfx2"); empty when they agree.
std::string difference(const Outline& expected, const Outline& actual);

}  // namespace typhalor::psd
