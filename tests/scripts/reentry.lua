-- Calls made while another call is still running: from finalizers that run inside an outer
-- call's pushes and errors, and from an archive entry point that calls back into the script.
-- The outer call's results and error texts stay its own.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local utf8word, word = t.word()
local usage = t.usage("zovur_getFileInfo")

-- The outer calls' records, and the inner calls' records of other lengths and values.
qvhost.addEntry("qva", "outer.bin", "OUTER/" .. utf8word .. "/RECORD-OF-THE-OUTER-CALL.BIN", 1111,
                -2222)
qvhost.addEntry("qv2", "inner.bin", "I/" .. utf8word, 3, 4)
qvhost.addEntry("qv2", "inner-long.bin", "INNER/" .. string.rep(utf8word, 30), 55555, -66666)
local outerStored = "OUTER/" .. word .. "/RECORD-OF-THE-OUTER-CALL.BIN"
local looseOuter = word .. "-outer-loose-file.txt"
local looseInner = word .. "-inner.txt"
t.touch(looseOuter)
t.touch(looseInner)

local function same(got, ...)
  local want = t.pack(...)
  if got.n ~= want.n then return false end
  for i = 1, want.n do
    if got[i] ~= want[i] then return false end
  end
  return true
end

local function show(packed)
  local parts = {}
  for i = 1, packed.n do
    local v = packed[i]
    parts[i] = type(v) == "string" and string.format("%q", v) or tostring(v)
  end
  return "(" .. table.concat(parts, ", ") .. ")"
end

-- The inner calls, in turn; each checks its own outcome. None reaches QVAGetFile, so that an
-- entry point calling back into the script does not call itself.
local innerWrong, innerFirst, innerCalls = 0, nil, 0
local inner = {
  function() return same(t.pack(zovur_getFileInfo("inner.bin", "qv2")), "I/" .. word, 3, 4) end,
  function() return same(t.pack(zovur_getFileInfo(looseInner)), looseInner, 0, 0) end,
  function()
    return same(t.pack(zovur_getFileInfo("inner-long.bin", "qv2")),
                "INNER/" .. string.rep(word, 30), 55555, -66666)
  end,
  function()
    return same(t.pack(pcall(zovur_exists, "inner.bin", "zip")), false, "Unknown Key: zip")
  end,
  function() return same(t.pack(zovur_exists("nowhere.bin", "qv2")), false) end,
  function() return same(t.pack(pcall(zovur_getFileInfo, {})), false, "Access Violation") end,
  function() return same(t.pack(zovur_version()), "0.2.0") end,
  function() return same(t.pack(pcall(zovur_getFileInfo)), false, usage) end,
}
local nextInner = 0
local function innerCall()
  nextInner = nextInner % #inner + 1
  innerCalls = innerCalls + 1
  local ok, right = pcall(inner[nextInner])
  if not (ok and right) then
    innerWrong = innerWrong + 1
    innerFirst = innerFirst or ("inner call " .. nextInner .. ": " .. tostring(right))
  end
end

-- The outer calls, each with its own outcome.
local outer = {
  { "record from an archive", function() return t.pack(zovur_getFileInfo("outer.bin", "qva")) end,
    t.pack(outerStored, 1111, -2222) },
  { "keyless record", function() return t.pack(zovur_getFileInfo("outer.bin")) end,
    t.pack(outerStored, 1111, -2222) },
  { "loose record", function() return t.pack(zovur_getFileInfo(looseOuter)) end,
    t.pack(looseOuter, 0, 0) },
  { "exists", function() return t.pack(zovur_exists("outer.bin")) end, t.pack(true) },
  { "not found", function() return t.pack(zovur_getFileInfo("absent.bin")) end, t.pack() },
  { "unknown key", function() return t.pack(pcall(zovur_exists, looseOuter, "OUTER-KEY")) end,
    t.pack(false, "Unknown Key: OUTER-KEY") },
  { "non-ASCII unknown key",
    function() return t.pack(pcall(zovur_getFileInfo, "outer.bin", word)) end,
    t.pack(false, "Unknown Key: " .. word) },
  { "argument count", function() return t.pack(pcall(zovur_getFileInfo, 1, 2, 3)) end,
    t.pack(false, usage) },
  { "version", function() return t.pack(zovur_version()) end, t.pack("0.2.0") },
}

-- Runs every outer call `rounds` times after `before` (which makes what will call in);
-- returns the count of wrong outer outcomes and the first of them.
local function runOuter(rounds, before)
  local wrong, first = 0, nil
  for _ = 1, rounds do
    for _, o in ipairs(outer) do
      before()
      local ok, got = pcall(o[2])
      if not ok then
        got = t.pack("raised", got)
      end
      if not same(got, unpack(o[3], 1, o[3].n)) then
        wrong = wrong + 1
        first = first or (o[1] .. ": expected " .. show(o[3]) .. ", got " .. show(got))
      end
    end
  end
  return wrong, first
end

t.case("finalizers that call the module inside an outer call's pushes and errors", function()
  local proto = newproxy(true)
  getmetatable(proto).__gc = innerCall
  -- Garbage made before each call: finalizers due, and enough allocation that the collector
  -- steps inside the call's own pushes.
  local size = 0
  local function garbage()
    for _ = 1, 3 do newproxy(proto) end
    size = size % 997 + 1
    local _ = string.rep("g", size)
  end
  collectgarbage("setpause", 100)
  collectgarbage("setstepmul", 400)
  local wrong, first = runOuter(1000, garbage)
  collectgarbage("collect")
  collectgarbage("setpause", 200)
  collectgarbage("setstepmul", 200)
  t.eq(wrong, 0, "wrong outer outcomes (the first: " .. tostring(first) .. ")")
  t.eq(innerWrong, 0, "wrong inner outcomes (the first: " .. tostring(innerFirst) .. ")")
  t.eq(innerCalls > 0, true, "finalizers ran")
end)

t.case("an entry point that calls back into the script before it answers", function()
  innerWrong, innerFirst, innerCalls = 0, nil, 0
  local depth = 0
  qvhost.onLookup(function()
    depth = depth + 1
    if depth == 1 then
      innerCall()
      innerCall()
    end
    depth = depth - 1
  end)
  local wrong, first = runOuter(300, function() end)
  qvhost.onLookup(nil)
  t.eq(wrong, 0, "wrong outer outcomes (the first: " .. tostring(first) .. ")")
  t.eq(innerWrong, 0, "wrong inner outcomes (the first: " .. tostring(innerFirst) .. ")")
  t.eq(innerCalls > 0, true, "the entry point called back")
  for _, call in ipairs(qvhost.takeCalls()) do
    t.eq(call:find("onLookup failed", 1, true), nil, call)
  end
end)

os.remove(looseOuter)
os.remove(looseInner)
t.finish()
