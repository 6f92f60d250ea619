// Whole files into and out of a QelBuf or a std::string, through File.
//
// Each opens the file shared; it fails quietly with false when the file does
// not open. After the open, flag is the throw flag of the File operations
// (and, when opening, its create-folders flag); without it a failed read,
// write or close is false as well, never a success. A failed read leaves out
// as it was. Safe from any thread as long
// as no two calls write one file at once.
#pragma once

#include <string>

class QelBuf;

bool ReadFileToBuf(const std::string& fileName, QelBuf& out, bool flag);
// The file's bytes up to its first zero byte; empty after a failure.
bool ReadTextFile(const std::string& fileName, std::string& out, bool flag);
// Creates or truncates the file and writes the buffer.
bool WriteBufToFile(const QelBuf& buf, const std::string& fileName, bool flag);
// The text up to its first zero character, without a terminating zero.
bool WriteTextFile(const std::string& text, const std::string& fileName, bool flag);
