#pragma once

#include <string>

// The files the window's scans write, both in the program folder.
inline constexpr char resultsFileName[] = "EmailsFoundFile.txt";
inline constexpr char stagingFileName[] = "Clipboardtemp.txt";

// The folder that holds the program's executable (not the working directory), with every
// symbolic link on the way resolved; empty when the system does not tell (no /proc).
std::string programFolder();
