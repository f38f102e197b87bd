// The computer book's columns as the main window shows them. Main thread only.
#pragma once

// The ID and the name, and, while any computer of the book has a port of its own, each computer's port (its own or
// the common one) after them. The name takes the width the others leave, so the columns end at the list's right
// edge: no empty header beside them and no horizontal scroll bar. Called whenever the rows, the ports, the common
// port or the list's size may have changed.
void ShowBookColumns();
