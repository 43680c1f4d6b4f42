#!/usr/bin/env bash
# Export benchmark: a notebook of 1,000 entries of about 4 KB from the real server to
# Markdown and to PDF. Run by scripts/bench (inside scripts/test-session).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${QUILLORA_BUILD_DIR:-build}/bin
"$bin/bench-export" 1000
