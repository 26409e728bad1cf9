#pragma once

#include <QString>

// The files the window's scans write, both in the program folder.
inline constexpr char resultsFileName[] = "EmailsFoundFile.txt";
inline constexpr char stagingFileName[] = "Clipboardtemp.txt";

// The folder that holds the program's executable (not the working directory).
QString programFolder();
