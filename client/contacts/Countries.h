#pragma once

#include <QString>

// A country as ISO 3166-1 named it when the table was made.
struct TCountry
{
    const char* Name;
    const char* Alpha2;
    const char* Alpha3; // "?" where the country had none of its own
    int Number;         // -1 where the country had none of its own
};

inline constexpr int CountryCount = 239;
extern const TCountry Countries[CountryCount];

// Looks for the first entry, in table order, that has the given name, alpha-2
// code, alpha-3 code or number (exact, case-sensitive; an empty text or the
// number -2 matches nothing) and replaces all four with that entry's. True
// when one was found; otherwise the four stay as given.
bool FindCountry(QString& Name, QString& Alpha2, QString& Alpha3, int& Number);
