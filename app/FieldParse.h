// The dialog's field-reading rules for numbers typed into edit fields.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// Only the first kFieldParseChars characters of a field are looked at.
inline constexpr int kFieldParseChars = 31;

// Unsigned decimal with optional '+', blanks and tabs around; empty or anything else fails.
// Values above nMax fail.
std::optional<uint32_t> ParseUnsignedField(const QString& strText, uint32_t nMax);

// Signed decimal with optional '+' or '-', blanks and tabs around; empty or anything else
// fails. Values beyond the 32-bit range become the nearest limit.
std::optional<int32_t> ParseSignedField(const QString& strText);
