#pragma once
// Chat-completions summary client (knows no store or server).

namespace mosslet::ai {}
