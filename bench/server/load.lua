-- wrk script: cycles through the request paths in the file named by
-- QUILLORA_BENCH_PATHS (one per line) with the login token of
-- QUILLORA_BENCH_TOKEN, and prints p50/p95/p99 and requests per second.
-- With QUILLORA_BENCH_LATENCIES set it also writes every latency (microseconds)
-- and how often it occurred to that file, so that runs made at the same time
-- against several servers can be combined into one distribution.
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
  local file = os.getenv("QUILLORA_BENCH_LATENCIES")
  if file then
    local out = assert(io.open(file, "w"))
    for i = 1, #latency do
      local value, count = latency(i)
      out:write(string.format("%d %d\n", value, count))
    end
    out:close()
  end
end
