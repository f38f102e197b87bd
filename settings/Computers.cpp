/*
 * Builds TComputer values from list rows. SelectedComputer goes through ComputerFor, so a selected
 * duplicate gets the name of the first row with its ID, while ComputerInRow keeps the row's own
 * name.
 */
#include "Computers.h"
#include "ComputerBook.h"
#include "OwnPorts.h"
#include "SettingsValues.h"

bool SelectedComputer(TComputer &computer) {
    int row = SelectedComputerRow();
    if (row == -1)
        return false;
    computer = ComputerFor(TrimBlanks(ReadCell(row, IdColumn)));
    return true;
}

TComputer ComputerFor(const std::string &id) {
    int row = FindComputer(id);
    return {id, row < 0 ? std::string() : TrimBlanks(ReadCell(row, NameColumn)), OwnPort(id)};
}

TComputer ComputerInRow(int row) {
    std::string id = TrimBlanks(ReadCell(row, IdColumn));
    return {id, TrimBlanks(ReadCell(row, NameColumn)), OwnPort(id)};
}
