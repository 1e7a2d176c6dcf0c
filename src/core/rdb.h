// The SQLite form of a save slot: one table per record type, one row per
// record, one column per value. The reader takes each type's layout from its
// table's columns (and replaces RLayout / RLineCounts of the types it reads);
// the writer builds a whole new database and only then replaces the file.
// Every value goes into a statement as a bound parameter and every table or
// column name as a quoted identifier.
#pragma once

#include "core/problems.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QString>

struct sqlite3_stmt;

// Reads the database at path (it must exist; nothing is created). Every
// configured type but "bindata" is read from the table of its name, which must
// be there (each missing one is named); nothing of the target's records stands
// in for a table, and a "bindata" type holds no records. An integer column
// gets 4-byte members, or 8-byte ones when a value passes 32 bits; a text
// column 100-byte members. A value the column's members cannot hold (a real, a
// text that is no integer, a blob or NULL in an integer column, a blob or a
// text the game's encoding cannot hold in a text column) is refused with its
// table, row and column named. A value that reads as the writer wrote it from
// the target's record at its place keeps that member's bytes. Where the
// first column numbers the records (NumbersRecords), each row is read as the
// record of its number, and a number missing, twice or out of range is
// refused; every table's rows are then judged as the spreadsheet import
// judges its rows (RecordRowsOutOfPlace against the target's records), and a
// first column that is pandas' to_sql index ("index", where the type's
// layout as read before begins otherwise) is refused. On failure neither the
// target nor the layouts change.
ReadResult ReadRdb(const QString &path, TRFile &target);
// Writes source as a new database through the safe writer. Tables of the old
// file that are no record type (for example "bindata") are carried over.
SaveResult WriteRdb(const QString &path, const TRFile &source);
// Steps the query to its end counting the rows and resets it; -1 on an error.
int64_t CountRows(sqlite3_stmt *query);

// "name" with every embedded double quotation mark doubled.
QString QuoteSqlIdentifier(const QString &name);
// The column name cut before its first decimal digit.
QString ColumnStem(const QString &name);

// Makes ReadRFile / WriteRFile hand ".db" slots to the two routines above.
void InstallRdbHandlers();
