/*
 * Keeps the computers' own ports in memory, apart from the list, and moves them to and from the
 * settings file. Loading takes in every valid entry, whether the book has that computer or not;
 * the saving and searching functions walk the list's rows, so the list must be filled before they
 * are called. The also_running text is only split and joined here.
 */
#include "OwnPorts.h"
#include "ComputerBook.h"
#include "SettingsValues.h"

#include <windows.h>

#include <algorithm>
#include <utility>

std::vector<std::string> AlsoRunning;

namespace {

const char PortsSection[] = "ports";

std::vector<std::pair<std::string, int>> Ports;

std::vector<std::pair<std::string, int>>::iterator Entry(const std::string &id) {
    std::string wanted = TrimBlanks(id);
    return std::find_if(Ports.begin(), Ports.end(),
                        [&](const std::pair<std::string, int> &e) { return SameFoldingAsciiCase(e.first, wanted); });
}

bool SectionPresent(const std::string &file) {
    // Four bytes are enough, as only the question whether anything came back matters, not the
    // text.
    char buffer[4] = {};
    return GetPrivateProfileSectionA(PortsSection, buffer, sizeof buffer, file.c_str()) > 0;
}

} // namespace

int OwnPort(const std::string &id) {
    auto entry = Entry(id);
    return entry == Ports.end() ? 0 : entry->second;
}

void SetOwnPort(const std::string &id, int port) {
    auto entry = Entry(id);
    // The old entry goes first, so an ID has one entry at most, whatever its letter case. When a
    // file repeats an ID, its last valid line wins.
    if (entry != Ports.end())
        Ports.erase(entry);
    if (port > 0)
        Ports.emplace_back(TrimBlanks(id), port);
}

bool BookHasOwnPorts() {
    if (Ports.empty())
        return false;
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row)
        if (OwnPort(TrimBlanks(ReadCell(row, IdColumn))))
            return true;
    return false;
}

std::string OwnPortHolder(int port, const std::string &exceptId) {
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row) {
        std::string id = TrimBlanks(ReadCell(row, IdColumn));
        // Ask with a port above 0: OwnPort also gives 0 for computers on the common port, so 0
        // would match the first of those.
        if (!SameFoldingAsciiCase(id, TrimBlanks(exceptId)) && OwnPort(id) == port)
            return id;
    }
    return std::string();
}

void LoadOwnPorts(const std::string &file) {
    Ports.clear();
    for (const auto &entry : ReadSectionEntries(PortsSection, file))
        if (int port = WholeNumberUpTo(entry.second, 65535))
            SetOwnPort(entry.first, port);
}

bool SaveOwnPorts(const std::string &file) {
    std::string entries;
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row) {
        std::string id = TrimBlanks(ReadCell(row, IdColumn));
        if (int port = id.empty() ? 0 : OwnPort(id)) {
            // Each entry ends in a NUL, and the one that c_str() adds closes the list, as in
            // "k3=4000\0\0".
            entries += id + "=" + std::to_string(port);
            entries += '\0';
        }
    }
    // A book without own ports leaves the file as an older copy of the program would.
    if (entries.empty())
        return !SectionPresent(file) || WritePrivateProfileStringA(PortsSection, nullptr, nullptr, file.c_str());
    return WritePrivateProfileStringA(PortsSection, nullptr, nullptr, file.c_str()) &&
           WritePrivateProfileSectionA(PortsSection, entries.c_str(), file.c_str());
}

std::string JoinAlsoRunning(const std::vector<std::string> &ids) {
    std::string text;
    for (const std::string &id : ids)
        text += (text.empty() ? "" : ",") + id;
    return text;
}

std::vector<std::string> SplitAlsoRunning(const std::string &text) {
    std::vector<std::string> ids;
    for (std::size_t at = 0; at <= text.size();) {
        // Without a further comma the piece runs to the end of the text, and the step past it ends
        // the loop.
        std::size_t comma = std::min(text.find(',', at), text.size());
        std::string id = TrimBlanks(text.substr(at, comma - at));
        if (!id.empty())
            ids.push_back(id);
        at = comma + 1;
    }
    return ids;
}
