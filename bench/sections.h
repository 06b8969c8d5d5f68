// The benchmark's sections, each printing its own figures.
#pragma once
#include <string>
#include <vector>
#include "journal/runrecord.h"

namespace bench {

// 2 and 3: a 1 GiB image through the utility, through a plain loop and through
// a pass that only reads and hashes it.
void HostPipeline();
// 1 and 3: a 256 MiB image on a device capped at 40 MB/s, first board (the
// image dropped from the page cache) and next board, in alternated rounds.
void RealSpeedOverhead();
// 4: peak working set for a 1 GiB and a 1 MiB image, each in a fresh process.
void Memory(const std::wstring& self);
// The fresh process of section 4: one image of bytes bytes, then the figure.
int MemoryChild(unsigned long long bytes);
// 5: process start to main dialog visible, beside a minimal dialog program.
void StartUp();
// 6: the run journal at a line's scale, read as the station window reads it.
void JournalIndex();
// 8: the shift report from a journal of 200,000 rows.
void ShiftReport();
// Reads the file start to end in 1 MiB pieces, the floor any reader has: its seconds.
double PlainRead(const std::wstring& path);
// A journal of rows runs as a line's ten stations write them (one every 20 s
// until now, nine in ten verified), in a new folder name under %TEMP%: that folder.
std::wstring WriteLineJournal(const std::wstring& name, int rows);
// The run i of a journal of kRows (200,000) as a line's ten stations write
// them: one every 20 s until now, nine in ten verified.
void FillLineRun(RunRecord& r, int i);
// 9: the outbox: a record's write, and what keeping records there first adds to a board.
void Outbox();
// 10: the factory's database: 10,000 waiting records sent, and a board with it down.
void Database();
// The middle of the figures (the upper middle of an even count).
double Median(std::vector<double> v);
// 7: the station window's memory over 500 boards, beside loading and freeing the library.
void StationMemory(const std::wstring& self);

// The pinned-run benchmark's reference (a process of its own, started by
// bench/pinned_run.sh): reads and hashes the files, prints the seconds.
int ReadAndHashChild(int count, wchar_t** files);
// ... and the product's check of the station folder's images alone.
int CheckImagesChild(const wchar_t* folder);
// The fresh process of section 7: loads and frees dll loads times, waiting
// after each for its figures to be read.
int LoadLibraryChild(int loads, const wchar_t* dll);

// printf, flushed: the output is read while the benchmark runs.
void Say(const char* format, ...);

} // namespace bench
