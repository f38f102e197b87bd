#include "Computers.h"
#include "ComputerBook.h"
#include "OwnPorts.h"
#include "SettingsValues.h"

bool SelectedComputer(TComputer &computer) {
    int row = SelectedComputerRow();
    if (row == -1)
        return false;
    computer.Id = TrimBlanks(ReadCell(row, IdColumn));
    computer.Name = TrimBlanks(ReadCell(row, NameColumn));
    computer.OwnPort = OwnPort(computer.Id);
    return true;
}

TComputer ComputerFor(const std::string &id) {
    int row = FindComputer(id);
    return {id, row < 0 ? std::string() : TrimBlanks(ReadCell(row, NameColumn)), OwnPort(id)};
}
