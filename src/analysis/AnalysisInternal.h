#pragma once
// The parts of AnalyseTest, one per kind of test.
#include "Analysis.h"

void AnalyseDynamic(const KORATest& test, const AnalysisLimits& limits, TestAnalysis& out);
void AnalyseStatic(const KORATest& test, const AnalysisLimits& limits, TestAnalysis& out);
