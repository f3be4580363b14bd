// The compile run: empty the compiled directory, walk the folder tree, compile every folder and
// design, write the menu, resource, message and file indexes.
#pragma once

#include "compiler/context.h"
#include "compiler/hostfiles.h"
#include "compiler/status.h"

namespace qv::compiler {

enum class RunOutcome {
  kComplete,          // "Complete", every file written
  kIncomplete,        // "Complete", but a file could not be written or a source read (reported)
  kNoCompiledDir,     // "No COMPILED Directory" (missing or refused): nothing deleted or written
};

// The handler of the start message: checks the compiled directory, empties it, runs StartWork.
// The configuration must be loaded (Load_QV_INI) and the icon library directories set.
RunOutcome StartIt(HostFiles& files, StatusSink& status);

// The run proper, into a context whose lists it opens and closes.
void StartWork(CompileContext& ctx);

}  // namespace qv::compiler
