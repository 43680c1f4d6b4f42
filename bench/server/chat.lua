-- wrk script: the same chat request again and again (the offline model, JSON
-- answer), with the login token of QUILLORA_BENCH_TOKEN and, when
-- QUILLORA_BENCH_TURN is set, the header that stores each answer in that turn;
-- prints p50/p95/p99 and requests per second as load.lua does.
local token = os.getenv("QUILLORA_BENCH_TOKEN")
local turn = os.getenv("QUILLORA_BENCH_TURN")
local body = '{"model":"qwen-max","save_to_notebook":false,' ..
             '"messages":[{"role":"user","content":"What is a matrix?"}]}'

request = function()
  local headers = { ["x-auth-token"] = token, ["Content-Type"] = "application/json" }
  if turn and #turn > 0 then headers["x-quillora-turn"] = turn end
  return wrk.format("POST", "/api/ai/qwen/chat", headers, body)
end

function done(summary, latency, requests)
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read +
                 summary.errors.write + summary.errors.timeout
  io.write(string.format("RESULT p50_ms=%.2f p95_ms=%.2f p99_ms=%.2f rps=%.0f requests=%d errors=%d\n",
    latency:percentile(50) / 1000, latency:percentile(95) / 1000, latency:percentile(99) / 1000,
    summary.requests / (summary.duration / 1e6), summary.requests, errors))
end
