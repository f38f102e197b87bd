#include "BookColumns.h"
#include "ComputerBook.h"
#include "OwnPorts.h"
#include "Settings.h"
#include "SettingsValues.h"
#include "UiGlobals.h"
#include "UiScale.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace {

constexpr int PortColumn = BookColumns;
// Widths at 96 DPI: the port column holds "65535" and its title, the name column never shrinks below this.
constexpr int PortColumnWidth = 56, LeastNameWidth = 80;
bool PortColumnShown = false;

int ListClientWidth() {
    RECT inside{};
    GetClientRect(ComputerList, &inside);
    return inside.right - inside.left;
}

void ShowPortColumn(bool shown) {
    if (shown != PortColumnShown) {
        if (shown)
            InsertBookColumn(PortColumn, "Порт", Scaled(PortColumnWidth));
        else
            SendMessageA(ComputerList, LVM_DELETECOLUMN, PortColumn, 0);
        PortColumnShown = shown;
    }
    if (!shown)
        return;
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row) {
        int own = OwnPort(TrimBlanks(ReadCell(row, IdColumn)));
        std::string port = std::to_string(own ? own : LocalPort);
        if (ReadCell(row, PortColumn) != port)
            WriteCell(row, PortColumn, port);
    }
}

} // namespace

void ShowBookColumns() {
    if (!ComputerList)
        return;
    ShowPortColumn(BookHasOwnPorts());
    const int idWidth = Scaled(BookColumnWidths[IdColumn]), portWidth = PortColumnShown ? Scaled(PortColumnWidth) : 0;
    SendMessageA(ComputerList, LVM_SETCOLUMNWIDTH, IdColumn, idWidth);
    if (PortColumnShown)
        SendMessageA(ComputerList, LVM_SETCOLUMNWIDTH, PortColumn, portWidth);
    // A new width can show or hide a scroll bar, which changes the width there is: fitted again until it holds.
    for (int pass = 0, width = -1; pass < 3 && width != ListClientWidth(); ++pass) {
        width = ListClientWidth();
        SendMessageA(ComputerList, LVM_SETCOLUMNWIDTH, NameColumn,
                     std::max(Scaled(LeastNameWidth), width - idWidth - portWidth));
    }
}
