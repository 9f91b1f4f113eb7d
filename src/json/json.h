#pragma once
// The strict JSON reader and writer (filled in by the JSON module).
