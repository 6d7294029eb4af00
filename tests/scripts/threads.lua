-- Scripts on several threads at once, each thread with a state of its own: the module's first
-- calls race on its binding, each call's failure text is its own, and a thread that ends
-- leaves nothing behind.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

-- Run before any other call of the module, so that the first calls race.
local threads, calls, rounds = 8, 5000, 3

t.touch("loose.txt")
qvhost.addEntry("qva", "in.qva", "IN.QVA", 1, 2)
qvhost.addEntry("qv2", "in.qv2", "IN.QV2", -3, 4)

-- Each thread's script: its number, the number of calls and the usage message (host text). The
-- first call asks an archive by key, as the calls that race on the binding did.
local worker = [[
local index, calls, usage = ...
calls = tonumber(calls)
local longKey = string.rep("k", 600)  -- longer than a call's room for a short name
local function same(a, b)
  if a.n ~= b.n then return false end
  for i = 1, a.n do if a[i] ~= b[i] then return false end end
  return true
end
local function pack(...) return { n = select("#", ...), ... } end
local cases = {
  { function() return zovur_exists("in.qva", "qva") end, true },
  { function() return zovur_exists("loose.txt") end, true },
  { function() return zovur_exists("missing.txt", "raw") end, false },
  { function() return zovur_getFileInfo("in.qv2") end, "IN.QV2", -3, 4 },
  { function() return zovur_getFileInfo("loose.txt", "raw") end, "loose.txt", 0, 0 },
  { function() return zovur_getFileInfo("missing.txt") end },
  { function() return pcall(zovur_exists, "in.qva", longKey) end, false, "Unknown Key: " .. longKey },
  { function() return pcall(zovur_getFileInfo, "in.qva", "zip") end, false, "Unknown Key: zip" },
  { function() return pcall(zovur_exists) end, false, usage },
  { function() return zovur_version() end, "0.2.0" },
}
for i = 1, calls do
  local case = cases[i == 1 and 1 or (i * 7 + index) % #cases + 1]
  local got, want = pack(case[1]()), pack(unpack(case, 2))
  if not same(got, want) then
    local shown = {}
    for k = 1, got.n do shown[k] = tostring(got[k]) end
    error(string.format("thread %d, call %d: got %d results (%s)", index, i, got.n,
                        table.concat(shown, ", ")), 0)
  end
end
]]

t.case("8 threads x 5000 mixed calls, 3 times, each with its own state", function()
  for round = 1, rounds do
    local failures = qvhost.runThreads(threads, worker, tostring(calls), t.usage("zovur_exists"))
    for index = 1, threads do t.eq(failures[index], nil, "round " .. round .. ", thread " .. index) end
  end
end)

t.case("threads that end after a long failure text leave no memory behind", function()
  local ender = [[
    local ok, message = pcall(zovur_exists, "x", string.rep("e", 8192))
    assert(not ok and #message == 4096)  -- the most a message reaches the script with
  ]]
  local function run(times)
    for _ = 1, times do
      local failures = qvhost.runThreads(4, ender)
      for index = 1, 4 do t.eq(failures[index], nil, "thread " .. index) end
    end
  end
  run(20)  -- the process's own first costs
  local before = qvhost.memoryInUse()
  run(250)  -- 1000 threads: over 8 MB, were their texts kept
  local growth = qvhost.memoryInUse() - before
  t.eq(growth < 2 * 2 ^ 20, true, "memory growth of " .. growth .. " bytes under 2 MiB")
end)

t.finish()
