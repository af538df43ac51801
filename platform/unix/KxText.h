// Code-page conversion and path-name text for the Linux build. The ANSI code page is UTF-8 here;
// WCHAR text is UTF-16. The KxOs conversions are shared with the Windows side (KxTextConversion.h).
#pragma once

#include "KxTextConversion.h"
#include "KxTypes.h"

#include <string>

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// cbMultiByte / cchWideChar -1: the input is zero-terminated and the terminator is converted and
// counted. Output size 0: only the needed size is returned. An output that is too small: 0 with
// ERROR_INSUFFICIENT_BUFFER. Ill-formed input becomes U+FFFD unless the *_ERR_INVALID_CHARS flag
// asks for ERROR_NO_UNICODE_TRANSLATION instead.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// The file-name part: what follows the last '/' or '\\' that is itself followed by a name
// (a trailing separator stays with the last component). Null in, null out.
LPSTR WINAPI PathFindFileNameA(LPCSTR pszPath);
LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath);

namespace KxOs {

const char kPathSeparator = '/';

} // namespace KxOs
