-- Windows only: a host with exception handlers of its own, linked on the thread's handler
-- chain as code built with __try or MSVC's C++ exceptions links them. Its entry points keep
-- the faults they handle, its cleanup handlers run once (and release what the lookup held),
-- its catch outside the script takes its own throw, and every call leaves the chain as it
-- found it.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

qvhost.addEntry("qva", "in.qva", "IN.QVA", 1, 2)

local function record() return t.pack(zovur_getFileInfo("in.qva", "qva")) end

t.case("the host handles its own faults outside any call", function()
  t.eq(qvhost.handledFault(), true, "the host's own handling")
end)

t.case("an entry point that handles its own faults answers normally", function()
  for _ = 1, 3 do
    qvhost.faultNext("handled")
    t.results(record(), "IN.QVA", 1, 2)
    qvhost.faultNext("handled")
    t.results(t.pack(zovur_exists("in.qva")), true)
  end
end)

t.case("an entry point that throws and catches as MSVC does answers normally", function()
  for _ = 1, 3 do
    qvhost.faultNext("msvc")
    t.results(record(), "IN.QVA", 1, 2)
  end
end)

t.case("a fault past the host's cleanup handler: its text, and the cleanup ran once", function()
  for _ = 1, 3 do
    local before = qvhost.cleanupRuns()
    qvhost.faultNext("cleanup")
    t.checkerr("Access Violation", zovur_getFileInfo, "in.qva", "qva")
    t.eq(qvhost.cleanupRuns() - before, 1, "cleanup runs")
  end
  t.results(record(), "IN.QVA", 1, 2)
end)

t.case("a lock the faulting lookup took is released by its own cleanup handler", function()
  qvhost.faultNext("cleanup")
  t.checkerr("Access Violation", zovur_exists, "in.qva", "qva")
  -- Another script thread's lookup takes the same lock: left taken, it would answer false.
  qvhost.faultNext("lock")
  local failed = qvhost.runThreads(1, [[
    if not zovur_exists("in.qva", "qva") then error("the lookup found its lock taken", 0) end
  ]])
  t.eq(failed[1], nil, "the other thread's lookup")
end)

t.case("a lookup's throw caught by the host outside the script abandons that script", function()
  local head = qvhost.sehHead()
  for _ = 1, 3 do
    qvhost.faultNext("throw")
    local caught, err = qvhost.runCatching([[
      zovur_getFileInfo("in.qva", "qva")
      error("the throw did not leave the script", 0)
    ]])
    t.eq(caught, true, "caught outside the script")
    t.eq(err, nil, "the script's error")
  end
  t.eq(qvhost.sehHead(), head, "the chain's head")
  t.eq(select(2, qvhost.runCatching([[ assert(zovur_exists("in.qva", "qva")) ]])), nil,
       "a new script's lookup")
  t.results(record(), "IN.QVA", 1, 2)
end)

t.case("every way out of a call leaves the handler chain as it was", function()
  -- Each exit with what arms it; the outcomes themselves are the other cases' concern.
  local exits = {
    { "return", nil, zovur_getFileInfo, "in.qva", "qva" },
    { "no results", nil, zovur_getFileInfo, "absent.bin", "qva" },
    { "captured fault", "null", zovur_getFileInfo, "in.qva", "qva" },
    { "captured stack overflow", "stack", zovur_exists, "in.qva", "qva" },
    { "script error", nil, zovur_exists, "in.qva", "zip" },
    { "argument count", nil, zovur_exists },
    { "bridge error", "bridge", zovur_getFileInfo, "in.qva", "qva" },
    { "fault handled by the host", "handled", zovur_exists, "in.qva", "qva" },
    { "throw caught by the host", "msvc", zovur_exists, "in.qva", "qva" },
    { "fault past the host's cleanup", "cleanup", zovur_exists, "in.qva", "qva" },
  }
  local head = qvhost.sehHead()
  for round = 1, 2 do
    for _, exit in ipairs(exits) do
      if exit[2] == "bridge" then
        qvhost.bridgeFailEvery(2)
      elseif exit[2] then
        qvhost.faultNext(exit[2])
      end
      pcall(exit[3], unpack(exit, 4))
      qvhost.bridgeFailEvery(0)
      t.eq(qvhost.sehHead(), head, "the chain's head after " .. exit[1] .. ", round " .. round)
    end
  end
  t.results(record(), "IN.QVA", 1, 2)
end)

t.case("a fault after a nested call from the entry point is still the outer call's", function()
  local nested = {
    function() return zovur_version() end,
    function() return pcall(zovur_exists, "in.qva", "zip") end,
    function() return zovur_getFileInfo("in.qva", "qv2") end,
  }
  for _, call in ipairs(nested) do
    qvhost.onLookup(call)
    qvhost.faultNext("null")
    t.checkerr("Access Violation", zovur_getFileInfo, "in.qva", "qva")
    qvhost.onLookup(nil)
  end
  t.results(record(), "IN.QVA", 1, 2)
end)

-- Runs f under `depth` protected calls: deeper on the machine stack than the calls before.
local function deep(depth, f)
  if depth == 0 then return f() end
  return select(2, pcall(deep, depth - 1, f))
end

t.case("after bridge errors the host still handles its own faults outside any call", function()
  for every = 1, 4 do
    qvhost.bridgeFailEvery(every)
    for _ = 1, 4 do pcall(zovur_getFileInfo, "in.qva", "qva") end
    qvhost.bridgeFailEvery(0)
    for depth = 0, 8, 4 do
      t.eq(deep(depth, qvhost.handledFault), true,
           "the host's own handling " .. depth .. " calls deep after failures every " .. every)
    end
  end
  t.results(record(), "IN.QVA", 1, 2)
end)

t.finish()
