-- GET requests with the Auth-Token header taken from AXL_TOKEN. Every
-- request carries a counter parameter, so requests in flight at once are
-- never the same request (the server answers a repeated running request
-- with 204). Answers other than 200 are counted and printed as
-- "non-200: N" when the run ends.
local threads = {}
counter = 0
bad = 0

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  wrk.headers["Auth-Token"] = os.getenv("AXL_TOKEN")
end

function request()
  counter = counter + 1
  local sep = string.find(wrk.path, "?", 1, true) and "&" or "?"
  return wrk.format("GET", wrk.path .. sep .. "n=" .. id .. "_" .. counter)
end

function response(status, headers, body)
  if status ~= 200 then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("bad")
  end
  io.write("non-200: " .. total .. "\n")
end
