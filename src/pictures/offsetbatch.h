// The arithmetic of the "批量设置偏移" group that the archive viewer and the IMZ
// editor share: a range From .. To of picture numbers, one of the operations
// "=", "+", "-", "*", "/" and a value, applied to each picture's 16-bit x or y
// offset. The result is computed in 64 bits and kept to its low 16 bits as a
// signed value, so "*" that overflows wraps the way the offset field does; a
// division by 0 is refused before anything changes. Each window walks its own
// pictures with ForEachOffsetBatchNumber and stores ApplyOffsetOp's result.
#pragma once

#include <QString>

#include <cstdint>

// In the order of the group's operation list (ComboBox3).
enum class TOffsetOp { Assign, Add, Subtract, Multiply, Divide };

struct TOffsetBatch {
    int32_t from = 0; // never above `to` once read
    int32_t to = 0;
    TOffsetOp op = TOffsetOp::Assign;
    int32_t value = 0;
};

// Which offset of a picture a batch changes.
enum class TOffsetAxis { X, Y };

enum class TOffsetBatchError {
    None,
    NotANumber,   // From, To or the value is no whole number: nothing changes, no message
    DivideByZero, // "/" with 0: refused with OffsetDivideByZeroText()
};

// Reads the group's texts (decimal, or hexadecimal after '$' / "0x") and the
// operation's list index; To below From is swapped. An index outside the list
// reads as "=".
TOffsetBatchError ReadOffsetBatch(const QString &from, const QString &to, int opIndex, const QString &value,
                                  TOffsetBatch &batch);

QString OffsetDivideByZeroText();

// The new offset: "=" the value, "+", "-", "*" in 64 bits, "/" truncating
// toward zero; then wrapped to 16 bits. A division by 0 leaves the offset as it is.
int16_t ApplyOffsetOp(int16_t offset, TOffsetOp op, int32_t value);

// The numbers of the batch that exist among `count` pictures, in order:
// negative numbers are skipped and the walk stops at `count`.
template <class F> void ForEachOffsetBatchNumber(const TOffsetBatch &batch, int64_t count, F &&visit)
{
    const int64_t first = batch.from < 0 ? 0 : batch.from;
    for (int64_t n = first; n <= batch.to && n < count; ++n)
        visit(int32_t(n));
}
