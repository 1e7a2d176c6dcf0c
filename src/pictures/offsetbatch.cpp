/*
 * Parses a range, an operation and an operand from text into a checked batch, and applies such an
 * operation to one 16-bit offset at a time.
 */
#include "pictures/offsetbatch.h"

#include "head/rdata.h"

#include <utility>

TOffsetBatchError ReadOffsetBatch(const QString &from, const QString &to, int opIndex, const QString &value,
                                  TOffsetBatch &batch)
{
    TOffsetBatch b;
    if (!TryStrToInt(from, b.from) || !TryStrToInt(to, b.to) || !TryStrToInt(value, b.value))
        return TOffsetBatchError::NotANumber;
    if (b.to < b.from)
        std::swap(b.from, b.to);
    // An index outside Assign to Divide, such as -1, falls back to Assign.
    b.op = opIndex >= 0 && opIndex <= int(TOffsetOp::Divide) ? TOffsetOp(opIndex) : TOffsetOp::Assign;
    if (b.op == TOffsetOp::Divide && b.value == 0)
        return TOffsetBatchError::DivideByZero;
    // Written only after every check, so a failed read leaves the caller's batch as it was.
    batch = b;
    return TOffsetBatchError::None;
}

QString OffsetDivideByZeroText()
{
    return QStringLiteral("偏移不能除以0！");
}

int16_t ApplyOffsetOp(int16_t offset, TOffsetOp op, int32_t value)
{
    // In 64 bits the product of a 16-bit offset and a 32-bit value cannot overflow.
    const int64_t o = offset, v = value;
    int64_t r = o;
    switch (op) {
    case TOffsetOp::Assign:
        r = v;
        break;
    case TOffsetOp::Add:
        r = o + v;
        break;
    case TOffsetOp::Subtract:
        r = o - v;
        break;
    case TOffsetOp::Multiply:
        r = o * v;
        break;
    case TOffsetOp::Divide:
        // A zero divisor leaves the offset unchanged, as r starts out as o.
        if (v != 0)
            r = o / v;
        break;
    }
    // Keeps the low 16 bits, so results wrap instead of saturating: 200 x 200 = 40000 becomes
    // -25536.
    return int16_t(uint16_t(uint64_t(r) & 0xFFFFu));
}
