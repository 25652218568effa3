// The jetdb commands. Each returns the process exit code: 0 ok, 1 findings
// (check only), 2 not a readable Jet 3/Jet 4 database, I/O error or bad usage.
#pragma once

int RunTables(int argc, char** argv);
int RunExport(int argc, char** argv);
int RunCheck(int argc, char** argv);
int RunCompact(int argc, char** argv);
int RunCreate(int argc, char** argv);
