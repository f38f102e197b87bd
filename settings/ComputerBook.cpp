#include "ComputerBook.h"
#include "SettingsValues.h"
#include "UiGlobals.h"

#include <commctrl.h>
#include <vector>

namespace {

const char ComputersSection[] = "computers";
const char DefaultComputerName[] = "Каса за замовчуванням";
constexpr DWORD SectionBufferSize = 32768;

void InsertRow(int row, const std::string &id, const std::string &name) {
    std::string text = id;
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = &text[0];
    SendMessageA(ComputerList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    WriteCell(row, NameColumn, name);
}

// A list that redraws takes about a millisecond per inserted row, a book of thousands seconds; with redrawing held
// the rows go in at once and the list is drawn once afterwards.
class THeldListRedraw {
public:
    THeldListRedraw() { SendMessageA(ComputerList, WM_SETREDRAW, FALSE, 0); }
    ~THeldListRedraw() {
        SendMessageA(ComputerList, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(ComputerList, nullptr, TRUE);
    }
    THeldListRedraw(const THeldListRedraw &) = delete;
    THeldListRedraw &operator=(const THeldListRedraw &) = delete;
};

} // namespace

// The whole section, each entry ended by a NUL. A section too large for the buffer is read again with a larger one,
// so that no entry is lost and then dropped from the file by the next save.
std::vector<std::pair<std::string, std::string>> ReadSectionEntries(const char *section, const std::string &file) {
    std::vector<char> buffer;
    for (DWORD size = SectionBufferSize;; size *= 2) {
        buffer.assign(size, '\0');
        DWORD length = GetPrivateProfileSectionA(section, buffer.data(), size, file.c_str());
        if (length < size - 2)
            break;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char *entry = buffer.data(); *entry; entry += lstrlenA(entry) + 1) {
        std::string text = entry;
        std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = TrimBlanks(text.substr(0, equals));
        if (!key.empty())
            entries.emplace_back(key, TrimBlanks(text.substr(equals + 1)));
    }
    return entries;
}

std::string ReadCell(int row, int column) {
    char buffer[CellTextLimit] = {};
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = CellTextLimit - 1;
    SendMessageA(ComputerList, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    // Windows stops at capacity - 1 characters, Wine's list view fills the whole capacity: cut to the limit here.
    return std::string(buffer).substr(0, CellTextLimit - 2);
}

void WriteCell(int row, int column, const std::string &text) {
    std::string copy = text;
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = &copy[0];
    SendMessageA(ComputerList, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
}

int ComputerRowCount() {
    return static_cast<int>(SendMessageA(ComputerList, LVM_GETITEMCOUNT, 0, 0));
}

void InsertBookColumn(int index, const char *title, int width) {
    std::string text = title;
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = width;
    column.pszText = &text[0];
    SendMessageA(ComputerList, LVM_INSERTCOLUMNA, index, reinterpret_cast<LPARAM>(&column));
}

void SetupComputerColumns() {
    InsertBookColumn(IdColumn, "ID комп'ютера", BookColumnWidths[IdColumn]);
    InsertBookColumn(NameColumn, "Назва / Опис", BookColumnWidths[NameColumn]);
}

bool LoadComputers(const std::string &file, const std::string &defaultId) {
    THeldListRedraw held;
    SendMessageA(ComputerList, LVM_DELETEALLITEMS, 0, 0);
    int added = 0;
    for (const auto &entry : ReadSectionEntries(ComputersSection, file))
        InsertRow(added++, entry.first, entry.second);
    if (added > 0)
        return true;
    // An empty ID would make an entry without a key; the row alone is enough, the next save drops it anyway.
    bool written = defaultId.empty() ||
                   WritePrivateProfileStringA(ComputersSection, defaultId.c_str(), DefaultComputerName, file.c_str());
    InsertRow(0, defaultId, DefaultComputerName);
    return written;
}

bool SaveComputers(const std::string &file) {
    if (!WritePrivateProfileStringA(ComputersSection, nullptr, nullptr, file.c_str()))
        return false;
    // The section is written in one piece, entry by entry as the rows stand: written key by key, a repeated ID (or
    // two that the file takes as one key) would overwrite the earlier entry and lose a computer.
    std::string entries;
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row) {
        std::string id = ReadCell(row, IdColumn);
        if (TrimBlanks(id).empty())
            continue;
        entries += id + "=" + ReadCell(row, NameColumn);
        entries += '\0';
    }
    return entries.empty() || WritePrivateProfileSectionA(ComputersSection, entries.c_str(), file.c_str());
}

int FindComputer(const std::string &id) {
    std::string wanted = TrimBlanks(id);
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row)
        if (SameFoldingAsciiCase(TrimBlanks(ReadCell(row, IdColumn)), wanted))
            return row;
    return -1;
}

void AddComputerRow(const std::string &id, const std::string &name) {
    InsertRow(ComputerRowCount(), id, name);
}

void UpdateComputerRow(const std::string &id, const std::string &name) {
    int row = FindComputer(id);
    if (row != -1)
        WriteCell(row, NameColumn, name);
}

int SelectedComputerRow() {
    return static_cast<int>(SendMessageA(ComputerList, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
}

void DeleteComputerRow(int row) {
    SendMessageA(ComputerList, LVM_DELETEITEM, row, 0);
}

bool ComputerIdStorable(const std::string &id) {
    std::string trimmed = TrimBlanks(id);
    return trimmed.find_first_of("=\r\n") == std::string::npos &&
           (trimmed.empty() || (trimmed.front() != '[' && trimmed.front() != ';'));
}
