-- wrk script: check-ins from many branches, counting what the server acknowledged.
local threads = {}
local branches = tonumber(os.getenv("BENCH_BRANCHES") or "5000")

function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  sent = 0
  acked = 0
  refused = 0
end

function request()
  sent = sent + 1
  local id = string.format("BENCH-%d-%d", tid, sent % branches)
  return wrk.format("GET", "/admin/autorizar.asp?Sucursal=" .. id)
end

function response(status, headers, body)
  if status == 200 and string.find(body, "FIN", 1, true) then
    acked = acked + 1
  else
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  local total_acked, total_refused = 0, 0
  for _, t in ipairs(threads) do
    total_acked = total_acked + t:get("acked")
    total_refused = total_refused + t:get("refused")
  end
  local seconds = summary.duration / 1e6
  io.write(string.format("ACKED %d\nREFUSED %d\nSECONDS %.2f\nRATE %.0f\n", total_acked, total_refused,
                         seconds, total_acked / seconds))
  for _, p in ipairs({50, 90, 99, 99.9}) do
    io.write(string.format("P%s %.2f ms\n", p, latency:percentile(p) / 1000))
  end
  io.write(string.format("MAX %.2f ms\n", latency.max / 1000))
end
