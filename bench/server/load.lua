-- wrk script: cycles through the request paths in the file named by
-- QUILLORA_BENCH_PATHS (one per line) with the login token of
-- QUILLORA_BENCH_TOKEN, and prints p50/p95/p99 and requests per second.
local paths = {}
for line in io.lines(os.getenv("QUILLORA_BENCH_PATHS")) do
  if #line > 0 then paths[#paths + 1] = line end
end
local token = os.getenv("QUILLORA_BENCH_TOKEN")
local counter = 0

function setup(thread)
  thread:set("offset", #paths > 0 and math.random(#paths) or 1)
end

request = function()
  counter = counter + 1
  local path = paths[((counter + (offset or 0)) % #paths) + 1]
  return wrk.format("GET", path, { ["x-auth-token"] = token })
end

function done(summary, latency, requests)
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read +
                 summary.errors.write + summary.errors.timeout
  io.write(string.format("RESULT p50_ms=%.2f p95_ms=%.2f p99_ms=%.2f rps=%.0f requests=%d errors=%d\n",
    latency:percentile(50) / 1000, latency:percentile(95) / 1000, latency:percentile(99) / 1000,
    summary.requests / (summary.duration / 1e6), summary.requests, errors))
end
