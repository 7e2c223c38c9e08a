// The Jet writer's page layout: which page holds what, then the header, table definitions,
// data, overflow, LVAL and usage-map pages written into one buffer.
#include "jet_format.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace jet::detail {
namespace {

// Packs items of the given sizes into data pages in order; returns the number of items on
// each page.
std::vector<size_t> pack(const std::vector<size_t>& sizes, const Format& f, size_t maxRows) {
    std::vector<size_t> pages;
    size_t used = f.dataHeader, n = 0;
    for (size_t s : sizes) {
        if (n > 0 && (used + 2 + s > f.pageSize || n >= maxRows)) {
            pages.push_back(n);
            used = f.dataHeader, n = 0;
        }
        used += 2 + s;
        ++n;
    }
    if (n) pages.push_back(n);
    return pages;
}

// The table definition's bytes after the 8-byte page header.
std::string tableDefinition(const FileSettings& s, const TableState& t, std::uint32_t usedMap,
                            std::uint32_t freeMap) {
    std::string d;
    const bool j4 = s.fmt.version == Version::Jet4;
    const auto ncols = static_cast<std::uint32_t>(t.cols.size());
    add32(d, 0);  // length, filled in below
    if (j4) add32(d, kJet4Tag);
    add32(d, static_cast<std::uint32_t>(t.count));
    add32(d, 0);  // next autonumber
    if (j4) {
        add8(d, 0x01);
        d.append(3, '\0');
        add32(d, 0);
        d.append(8, '\0');
    }
    add8(d, t.system ? 0x53 : 0x4e);
    add16(d, ncols);
    add16(d, t.varCount);
    add16(d, ncols);
    add32(d, 0);  // logical indexes
    add32(d, 0);  // index entries
    add32(d, usedMap);
    add32(d, freeMap);
    for (std::uint32_t i = 0; i < ncols; ++i) {
        const ColInfo& c = t.cols[i];
        const bool isText = c.def.type == ColumnType::Text || c.def.type == ColumnType::Memo;
        add8(d, static_cast<std::uint8_t>(c.def.type));
        if (j4) add32(d, kJet4Tag);
        add16(d, i);
        add16(d, c.varIndex);
        add16(d, i);
        if (j4) {
            add16(d, isText ? s.sortOrder : 0);
            add16(d, 0);
            add8(d, c.flags);
            add8(d, c.extFlags);
            add32(d, 0);
        } else {
            add16(d, 0);
            add16(d, s.sortOrder);
            add16(d, static_cast<std::uint32_t>(s.opt.codePage));
            add8(d, c.flags);
        }
        add16(d, c.fixedOffset);
        add16(d, c.length);
    }
    for (const ColInfo& c : t.cols) {
        if (j4)
            add16(d, static_cast<std::uint32_t>(c.storedName.size()));
        else
            add8(d, static_cast<std::uint32_t>(c.storedName.size()));
        d += c.storedName;
    }
    put32(d, 0, static_cast<std::uint32_t>(d.size()));
    return d;
}

// Where one table's pages go.
struct Layout {
    std::vector<std::uint32_t> tdefPages;
    std::uint32_t mapPage = 0;
    std::vector<std::uint32_t> dataPages;  // normal pages, then overflow pages
    std::vector<size_t> perPage;           // slots on each of dataPages
    size_t normalPages = 0;
    std::vector<std::uint32_t> lvalPages;
    std::vector<size_t> perLvalPage;
    std::vector<std::uint32_t> usagePages;  // map pages, when the map is not inline
};

struct Placement {
    std::uint32_t page;
    std::uint16_t slot;
    std::uint32_t pointer() const { return (page << 8) | slot; }
};

// A row to put on a page: its bytes and its slot's flags.
struct Item {
    const char* data;
    size_t size;
    std::uint16_t flags;
};

class FileBuilder {
  public:
    explicit FileBuilder(const FileSettings& s) : s_(s), P_(s.fmt.pageSize) {}

    std::string build(const std::vector<TableState>& tables, const CatalogMaker& makeCatalog);

  private:
    void plan(const TableState& t, Layout& L, bool onPage2);
    void planUsage(Layout& L);
    size_t page(std::uint32_t n) const { return static_cast<size_t>(n) * P_; }
    void header();
    void fillPage(std::uint32_t n, std::uint32_t owner, const std::vector<Item>& items,
                  std::vector<size_t>* positions);
    std::vector<Placement> emitLvals(const TableState& t, const Layout& L);
    void emitRows(const TableState& t, const Layout& L, const std::vector<Placement>& lvalAt);
    void emitUsageMap(const Layout& L, std::uint32_t owner);
    void emitDefinition(const TableState& t, const Layout& L);
    void emit(const TableState& t, const Layout& L);
    void globalMap(std::uint32_t total);

    const FileSettings& s_;
    const size_t P_;
    std::uint32_t next_ = 3;  // 0 header, 1 global map, 2 the catalog's definition
    std::string file_;
};

void FileBuilder::plan(const TableState& t, Layout& L, bool onPage2) {
    const size_t room = P_ - 8;
    const size_t defPages = (tableDefinition(s_, t, 0, 0).size() + room - 1) / room;
    for (size_t i = 0; i < defPages; ++i) L.tdefPages.push_back(i == 0 && onPage2 ? 2 : next_++);
    L.mapPage = next_++;
    // A relocated row leaves a 4-byte pointer in its place and goes to an overflow page.
    std::vector<size_t> normal, overflow;
    for (const RowRec& r : t.rows) {
        normal.push_back(r.slot == Slot::Relocated ? 4 : r.size);
        if (r.slot == Slot::Relocated) overflow.push_back(r.size);
    }
    const auto maxRows = static_cast<size_t>(s_.opt.maxRowsPerPage);
    L.perPage = pack(normal, s_.fmt, maxRows);
    L.normalPages = L.perPage.size();
    for (size_t n : pack(overflow, s_.fmt, maxRows)) L.perPage.push_back(n);
    for (size_t i = 0; i < L.perPage.size(); ++i) L.dataPages.push_back(next_++);
    std::vector<size_t> lsizes;
    for (const LvalRow& r : t.lvals) lsizes.push_back(r.bytes.size());
    L.perLvalPage = pack(lsizes, s_.fmt, maxRows);
    for (size_t i = 0; i < L.perLvalPage.size(); ++i) L.lvalPages.push_back(next_++);
}

// Usage maps are inline when the table's pages fit one map row, else they go through map
// pages, each covering (page size - 4) * 8 pages counted from page 0.
void FileBuilder::planUsage(Layout& L) {
    if (L.dataPages.empty()) return;
    const size_t inlineBits = (P_ - s_.fmt.dataHeader - 4 - 6 - 5) * 8;
    const std::uint32_t lo = L.dataPages.front(), hi = L.dataPages.back();
    if (!s_.opt.referenceUsageMaps && hi - lo < inlineBits) return;
    const size_t per = (P_ - 4) * 8;
    for (size_t i = 0; i <= hi / per; ++i) L.usagePages.push_back(next_++);
}

void FileBuilder::header() {
    const bool j3 = s_.fmt.version == Version::Jet3;
    std::string& b = file_;
    b[1] = 0x01;
    std::memcpy(&b[4], "Standard Jet DB", 15);
    b[0x14] = j3 ? 0x00 : 0x01;
    // What the engine leaves in the masked area of every file.
    const unsigned char fill[] = {0x19, 1, 0x1c, 1, 0x1d, 1, 0x20, 2, 0x24, 3, 0x28, 4, 0x2c, 5};
    for (size_t i = 0; i < sizeof fill; i += 2) b[fill[i]] = static_cast<char>(fill[i + 1]);
    put16(b, 0x3c, static_cast<std::uint32_t>(s_.opt.codePage));
    if (j3) {
        put16(b, 0x3a, s_.sortOrder);
        put16(b, 0x56, 0x0d52);
    } else {
        // An empty password reads back as the mask made from the creation date.
        const auto mask =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(s_.opt.created.days));
        for (size_t at = 0x42; at < 0x42 + 40; at += 4) put32(b, at, mask);
        put16(b, 0x6a, 0x11a6);
        put32(b, 0x6e, s_.sortOrder);
        std::uint64_t bits;
        std::memcpy(&bits, &s_.opt.created.days, 8);
        put64(b, 0x72, bits);
        put32(b, 0x98, 0x0654);
        std::memcpy(&b[0x9c], "4.0", 3);
    }
    const unsigned char key[] = {0xc7, 0xda, 0x39, 0x6b};
    rc4(key, 4, &b[0x18], j3 ? 126 : 128);
}

// Puts rows on a data page from its end downwards, one slot each; `positions` gets where
// each row starts in the file.
void FileBuilder::fillPage(std::uint32_t n, std::uint32_t owner, const std::vector<Item>& items,
                           std::vector<size_t>* positions) {
    const size_t at = page(n);
    file_[at] = 0x01;
    file_[at + 1] = 0x01;
    put32(file_, at + 4, owner);
    put16(file_, at + s_.fmt.rowCountAt, static_cast<std::uint32_t>(items.size()));
    size_t pos = P_;
    for (size_t i = 0; i < items.size(); ++i) {
        pos -= items[i].size;
        std::memcpy(&file_[at + pos], items[i].data, items[i].size);
        put16(file_, at + s_.fmt.dataHeader + 2 * i,
              static_cast<std::uint32_t>(pos | items[i].flags));
        if (positions) positions->push_back(at + pos);
    }
    put16(file_, at + 2, static_cast<std::uint32_t>(pos - s_.fmt.dataHeader - 2 * items.size()));
}

// The LVAL pages, chained rows pointing at their successors; returns where each LVAL row is.
std::vector<Placement> FileBuilder::emitLvals(const TableState& t, const Layout& L) {
    std::vector<Placement> at(t.lvals.size());
    size_t k = 0;
    for (size_t p = 0; p < L.lvalPages.size(); ++p)
        for (size_t s = 0; s < L.perLvalPage[p]; ++s, ++k)
            at[k] = {L.lvalPages[p], static_cast<std::uint16_t>(s)};
    k = 0;
    for (size_t p = 0; p < L.lvalPages.size(); ++p) {
        std::vector<Item> items;
        std::vector<size_t> pos;
        const size_t first = k;
        for (size_t s = 0; s < L.perLvalPage[p]; ++s, ++k)
            items.push_back({t.lvals[k].bytes.data(), t.lvals[k].bytes.size(), 0});
        fillPage(L.lvalPages[p], 0, items, &pos);
        std::memcpy(&file_[page(L.lvalPages[p]) + 4], "LVAL", 4);
        for (size_t s = 0; s < pos.size(); ++s) {
            const LvalRow& r = t.lvals[first + s];
            if (r.next >= 0) put32(file_, pos[s], at[static_cast<size_t>(r.next)].pointer());
        }
    }
    return at;
}

// The data pages: rows in order on the normal pages (a relocated row as its pointer), then
// the relocated rows on the overflow pages. Memo headers get their LVAL pointers.
void FileBuilder::emitRows(const TableState& t, const Layout& L,
                           const std::vector<Placement>& lvalAt) {
    const std::uint32_t owner = L.tdefPages.front();
    std::vector<size_t> relocated;
    for (size_t i = 0; i < t.rows.size(); ++i)
        if (t.rows[i].slot == Slot::Relocated) relocated.push_back(i);
    std::vector<Placement> overflowAt;
    for (size_t p = L.normalPages; p < L.perPage.size(); ++p)
        for (size_t s = 0; s < L.perPage[p]; ++s)
            overflowAt.push_back({L.dataPages[p], static_cast<std::uint16_t>(s)});
    auto patch = [&](size_t row, size_t at) {
        const RowRec& r = t.rows[row];
        for (size_t x = 0; x < r.fixupCount; ++x) {
            const Fixup& fx = t.fixups[r.firstFixup + x];
            put32(file_, at + fx.at, lvalAt[fx.lval].pointer());
        }
    };
    std::string pointers(4 * relocated.size(), '\0');
    size_t row = 0, rel = 0;
    for (size_t p = 0; p < L.normalPages; ++p) {
        std::vector<Item> items;
        std::vector<size_t> rows, pos;
        for (size_t s = 0; s < L.perPage[p]; ++s, ++row) {
            const RowRec& r = t.rows[row];
            if (r.slot == Slot::Relocated) {
                put32(pointers, 4 * rel, overflowAt[rel].pointer());
                items.push_back({pointers.data() + 4 * rel++, 4, kSlotPointer});
                continue;
            }
            items.push_back({t.rowBytes.data() + r.offset, r.size,
                             r.slot == Slot::Deleted ? kSlotDeleted : std::uint16_t{0}});
            rows.push_back(row);
        }
        fillPage(L.dataPages[p], owner, items, &pos);
        for (size_t s = 0, k = 0; s < items.size(); ++s)
            if (items[s].flags != kSlotPointer) patch(rows[k++], pos[s]);
    }
    rel = 0;
    for (size_t p = L.normalPages; p < L.perPage.size(); ++p) {
        std::vector<Item> items;
        std::vector<size_t> pos;
        const size_t first = rel;
        for (size_t s = 0; s < L.perPage[p]; ++s, ++rel) {
            const RowRec& r = t.rows[relocated[rel]];
            items.push_back({t.rowBytes.data() + r.offset, r.size, kSlotOverflow});
        }
        fillPage(L.dataPages[p], owner, items, &pos);
        for (size_t s = 0; s < pos.size(); ++s) patch(relocated[first + s], pos[s]);
    }
}

// Row 0 of the map page: the pages the table owns; row 1: those with free space (none
// offered: the file is written once).
void FileBuilder::emitUsageMap(const Layout& L, std::uint32_t owner) {
    std::string used;
    if (L.usagePages.empty()) {
        const std::uint32_t lo = L.dataPages.empty() ? 0 : L.dataPages.front();
        const std::uint32_t hi = L.dataPages.empty() ? 0 : L.dataPages.back();
        used.assign(5 + (hi - lo) / 8 + 1, '\0');
        put32(used, 1, lo);
        for (std::uint32_t pg : L.dataPages)
            used[5 + (pg - lo) / 8] |= static_cast<char>(1 << ((pg - lo) % 8));
    } else {
        const size_t per = (P_ - 4) * 8;
        used.assign(1 + 4 * L.usagePages.size(), '\0');
        used[0] = 0x01;
        for (size_t i = 0; i < L.usagePages.size(); ++i) {
            put32(used, 1 + 4 * i, L.usagePages[i]);
            file_[page(L.usagePages[i])] = 0x05;
            file_[page(L.usagePages[i]) + 1] = 0x01;
        }
        for (std::uint32_t pg : L.dataPages) {
            const size_t bit = pg % per;
            file_[page(L.usagePages[pg / per]) + 4 + bit / 8] |= static_cast<char>(1 << (bit % 8));
        }
    }
    std::string freeMap(6, '\0');
    if (!L.dataPages.empty()) put32(freeMap, 1, L.dataPages.front());
    fillPage(L.mapPage, owner, {{used.data(), used.size(), 0}, {freeMap.data(), 6, 0}}, nullptr);
}

void FileBuilder::emitDefinition(const TableState& t, const Layout& L) {
    const std::string def = tableDefinition(s_, t, L.mapPage << 8, (L.mapPage << 8) | 1);
    const size_t room = P_ - 8;
    for (size_t i = 0; i < L.tdefPages.size(); ++i) {
        const size_t at = page(L.tdefPages[i]);
        file_[at] = 0x02;
        file_[at + 1] = 0x01;
        const size_t len = std::min(room, def.size() - i * room);
        if (s_.fmt.version == Version::Jet3)
            std::memcpy(&file_[at + 2], "VC", 2);
        else
            put16(file_, at + 2, static_cast<std::uint32_t>(P_ - 8 - len));
        if (i + 1 < L.tdefPages.size()) put32(file_, at + 4, L.tdefPages[i + 1]);
        std::memcpy(&file_[at + 8], def.data() + i * room, len);
    }
}

void FileBuilder::emit(const TableState& t, const Layout& L) {
    emitRows(t, L, emitLvals(t, L));
    emitUsageMap(L, L.tdefPages.front());
    emitDefinition(t, L);
}

// Page 1: the file's own usage map, every page in use (as far as one row can say).
void FileBuilder::globalMap(std::uint32_t total) {
    const size_t bytes = std::min<size_t>((total + 7) / 8, P_ - s_.fmt.dataHeader - 4 - 6 - 5);
    std::string all(5 + bytes, '\0');
    for (std::uint32_t p = 0; p < total && 5 + p / 8 < all.size(); ++p)
        all[5 + p / 8] |= static_cast<char>(1 << (p % 8));
    std::string none(6, '\0');
    fillPage(1, 1, {{all.data(), all.size(), 0}, {none.data(), none.size(), 0}}, nullptr);
}

std::string FileBuilder::build(const std::vector<TableState>& tables,
                               const CatalogMaker& makeCatalog) {
    std::vector<Layout> layouts(tables.size());
    std::vector<std::uint32_t> definitionPages;
    for (size_t i = 0; i < tables.size(); ++i) {
        plan(tables[i], layouts[i], false);
        planUsage(layouts[i]);
        definitionPages.push_back(layouts[i].tdefPages.front());
    }
    // The catalog names the tables' definition pages, so it comes last but for its
    // definition, which readers expect on page 2.
    const TableState catalog = makeCatalog(definitionPages);
    Layout catLayout;
    plan(catalog, catLayout, true);
    planUsage(catLayout);

    file_.assign(page(next_), '\0');
    header();
    for (size_t i = 0; i < tables.size(); ++i) emit(tables[i], layouts[i]);
    emit(catalog, catLayout);
    globalMap(next_);
    return std::move(file_);
}

}  // namespace

std::string buildFile(const FileSettings& s, const std::vector<TableState>& tables,
                      const CatalogMaker& makeCatalog) {
    return FileBuilder(s).build(tables, makeCatalog);
}

}  // namespace jet::detail
