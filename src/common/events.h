// The run's events: one JSON object a line in the events file beside the run's log (its name with ".events.jsonl"
// for ".log"), each flushed through as it is written, for a program to read what a person reads in the log. Every
// event the run writes is also applied to the run's own report (common/run_report.h), which the verdict, the exit
// status and the run's record read. The events and their fields are described in README.md ("Events").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "common/run_record.h"
#include "common/run_report.h"
#include "platform/error.h"

namespace common {

// The events file of a log file: "20261216-140509.log" -> "20261216-140509.events.jsonl".
std::string EventsFileOf(const std::string& logFile);

// Starts the events of this process once its log has started: the file beside the log file (for a station's run, the
// one its standard output goes into), else (standard output is the log) "logs\STAMP.events.jsonl" in the current
// folder. The start event is
// written with the first event, so that it names what is known by then (the tool, the flow, the release).
void StartEvents();
// Set in the environment of the station's runs: the run id the station gave the run, which the run's start event
// names and the station's record of it carries (also when the run wrote no event).
extern const char* const RunIdVariable;
// The events file; empty when it could not be opened (then the events are applied to the report alone).
std::string EventsFilePath();
// The file a record line names as this process's log: its log file, else (none could be made) its events file.
std::string LogOrEventsFile();
// What the start event names of the run's command line: the flow (all, update, NonOTAUpdate, restore-nv, station),
// the release folder (empty for restore-nv, which writes no release) and, for a run pinned to one device, its serial.
void SetEventsFlow(const std::string& flow, const std::string& release, const std::string& serial);

// This run's report: every event so far applied.
const RunReport& ThisRun();

// An outcome: logs the line (which carries the row's text) and reports it with its fields.
void Report(const Outcome& row, std::string_view line, const OutcomeFields& fields = {});
// An outcome whose line was worded by code that knows several rows (an error handed up): the row is the table's
// for the line; a line of no row is logged alone.
void ReportLine(std::string_view line);

// What the run learnt, each as it is logged by its writer.
void EventDevices(const std::vector<std::string>& serials);  // a device poll
void EventDevice(const std::string& serial);                 // the run has its device
void EventBootloader(const std::string& version);            // the version the device gave
// The slot the update writes, and the slot the device ran from (its current slot).
void EventSlot(const std::string& slot, const std::string& from);
void EventProduct(const std::string& product);    // the device's answer to getvar product
void EventNVVerified(int verified, int written);  // NV partitions read back equal to what was written, of written

// A tool command: logs "PROGRAM ARGS" and reports it; tool is "fastboot" (the host tool) or "ramdump" (the RAM dump
// tool). EventCommandEnd reports that the command has finished, with its run error.
void LogCommand(const char* tool, const std::string& program, const std::vector<std::string>& args);
void EventCommandEnd(const platform::Error& error);
// A line the tool wrote (shown between log lines or logged after a captured run), or a log line the run wrote:
// reports the tool's waiting line, the first other line of a command, and a device's refusal quoted in it.
void EventToolLine(std::string_view line, bool logLine);
// The start of a tool line not yet ended (a transfer's "Sending ..." before its "OKAY"): once it cannot be the
// waiting line, the tool has spoken.
void EventToolPartLine(std::string_view part);

// The result: the RESULT line is logged and reported with the exit status, the row that decided it, the slot
// written, the NV state, the kept folder, the next step and the time since the run started.
void ReportResult(std::string_view line, unsigned long exitStatus, const std::string& nextStep);

// The station's own events: a run started for a device, a run's line written to the record (runs.csv and
// runs.jsonl), and the station's end with its exit status and the devices that wait for the operator.
void EventRunStarted(const std::string& serial, int number, const std::string& logFile);
void EventRunRecorded(const RunRecord& record);
void EventStationEnd(unsigned long exitStatus, const std::vector<std::string>& waiting);

// Seconds since the process started its log.
double ElapsedSeconds();

}  // namespace common
