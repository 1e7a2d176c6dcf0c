// The building blocks of the instruction phrases (numbers, record and
// battle captions, dialogue and name texts, variable operands), read from an
// instruction's words with every index checked. A word the instruction does not
// hold shows as MissingWord; as a choice it matches no case.
#pragma once

#include "events/eventmodel.h"

#include <QString>

#include <climits>

inline QString MissingWord()
{
    return QStringLiteral("?");
}

class PhraseWords {
  public:
    explicit PhraseWords(const Tattrib &a) : a_(a) {}

    bool has(int k) const { return k >= 0 && size_t(k) < a_.par.size(); }
    // The word as a number to choose by; INT_MIN when absent, so that no case matches.
    int v(int k) const { return has(k) ? a_.par[size_t(k)] : INT_MIN; }
    int16_t w(int k) const { return has(k) ? a_.par[size_t(k)] : int16_t(0); }

    QString N(int k) const;           // decimal
    QString R(int type, int k) const; // RItemCaption of record par[k] of the R type
    QString B(int k) const;           // WarItemCaption
    QString V(int k, int bit) const;  // variable by bit of par[2]
    QString X(int k) const;           // always a variable
    QString W(int k) const;           // a variable when par[2] is not 0
    QString H(int k) const;           // unsigned upper-case hexadecimal
    QString K(int k) const;           // kind word of records
    // J(a, b): the jump answer and the label number.
    QString J(const char *yes, const char *no) const;
    // Dialogue entry par[k] as an unsigned 16-bit number: decoded and displayed, or
    // ok = false when the list has no such entry.
    QString T(int k, bool &ok) const;
    // Name entry par[k] (signed), decoded, displayed and cut at NUL; MissingWord outside the list.
    QString Mz(int k) const;

  private:
    const Tattrib &a_;
};
