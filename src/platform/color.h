// TColor values ($00BBGGRR, red in the low byte) as the configuration stores them.
#pragma once

#include <QColor>

#include <cstdint>

inline QColor colorFromTColor(uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
inline uint32_t tcolorFromColor(const QColor &c)
{
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}
