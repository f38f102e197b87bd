// The computer book: the rows of ComputerList (IdColumn the ID, NameColumn the name) and the "computers" section of
// the configuration file. Main thread only.
#pragma once
#include <string>
#include <utility>
#include <vector>

// A cell is read through a buffer of this size, so at most CellTextLimit - 2 characters of it are seen.
constexpr int CellTextLimit = 256;
// The columns of ComputerList the book keeps, and their widths at 96 DPI.
enum : int { IdColumn = 0, NameColumn = 1, BookColumns = 2 };
constexpr int BookColumnWidths[BookColumns] = {150, 300};

// The entries of an ini section, key and value each trimmed, in file order; texts without "=" or with an empty key
// are left out.
std::vector<std::pair<std::string, std::string>> ReadSectionEntries(const char *section, const std::string &file);

// Inserts the ID and the name column.
void SetupComputerColumns();
// Inserts a column of the list at index, width at 96 DPI (further columns, like the shell's state column).
void InsertBookColumn(int index, const char *title, int width);

// Replaces the rows with the entries of the file's "computers" section; an empty book gets the default entry,
// defaultId (the computer of the most recent tunnel) with the default name. False when that entry could not be
// written to the file (the row is there all the same).
bool LoadComputers(const std::string &file, const std::string &defaultId);

// Rebuilds the "computers" section from the rows, in row order; rows with an empty ID are left out. False when the
// file could not be written.
bool SaveComputers(const std::string &file);

// Index of the first row whose trimmed ID equals the trimmed id, ASCII letters folded; -1 when none.
int FindComputer(const std::string &id);

void AddComputerRow(const std::string &id, const std::string &name);

// The text of one cell of ComputerList, at most 254 characters, untrimmed.
std::string ReadCell(int row, int column);
void WriteCell(int row, int column, const std::string &text);
int ComputerRowCount();

// Renames the row FindComputer finds; its ID stays as it is.
void UpdateComputerRow(const std::string &id, const std::string &name);

// The selected row, -1 when none is.
int SelectedComputerRow();
void DeleteComputerRow(int row);

// False for an ID the file cannot give back unchanged: one containing "=" (read back as ID and name split at it) or
// a line break (read back as two lines), or beginning with "[" (read back as a section header) or ";" (read back as
// a comment). The add dialog refuses those; a line break would also split the bridge's request line.
bool ComputerIdStorable(const std::string &id);
