#include "tool/Reporter.h"

#include "tool/Output.h"

namespace kalshift::tool {

void Reporter::Print(const FileReport& report) {
  for (const ReportLine& line : report.Lines()) WriteLine(line.stream, line.text);
}

void Reporter::Report(const FileReport& report) {
  Print(report);
  tally_.Add(report.outcome);
}

}  // namespace kalshift::tool
