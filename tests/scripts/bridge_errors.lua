-- A bridge whose QL_tostring and QL_push* raise now and then, as running out of memory inside
-- them would: every call ends with its own outcome or with exactly the bridge's error. And a
-- lookup that raises a script error: it reaches the script as it was raised.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local BRIDGE_ERROR = "not enough memory"

-- Names long enough that their converted texts live on the heap.
local utf8word, word = t.word()
local loose = word .. "-loose-file-name.txt"
local archived = word .. "/archived-entry-name.bin"
local stored = "STORED/" .. word .. "/ENTRY-NAME.BIN"
local missing = word .. "-missing-file-name.bin"
local badKey = word .. "-key"
local usage = {
  [zovur_exists] = t.usage("zovur_exists"),
  [zovur_getFileInfo] = t.usage("zovur_getFileInfo"),
}

t.touch(loose)
qvhost.addEntry("qva", utf8word .. "/archived-entry-name.bin",
                "STORED/" .. utf8word .. "/ENTRY-NAME.BIN", 7, -8)

-- Each case: a call and its own outcome, { results = packed } or { error = text }.
local function ok(...) return { results = t.pack(...) } end
local function err(text) return { error = text } end
local function case(name, fn, args, want)
  return { name = name, fn = fn, args = args, want = want }
end
local cases = {
  case("exists, loose", zovur_exists, t.pack(loose), ok(true)),
  case("exists, loose, raw", zovur_exists, t.pack(loose, "raw"), ok(true)),
  case("getFileInfo, loose", zovur_getFileInfo, t.pack(loose), ok(loose, 0, 0)),
  case("getFileInfo, loose, raw", zovur_getFileInfo, t.pack(loose, "raw"), ok(loose, 0, 0)),
  case("exists, archived", zovur_exists, t.pack(archived), ok(true)),
  case("exists, archived, qv2", zovur_exists, t.pack(archived, "qv2"), ok(false)),
  case("getFileInfo, archived", zovur_getFileInfo, t.pack(archived), ok(stored, 7, -8)),
  case("getFileInfo, archived, qva", zovur_getFileInfo, t.pack(archived, "qva"),
       ok(stored, 7, -8)),
  case("exists, missing", zovur_exists, t.pack(missing), ok(false)),
  case("getFileInfo, missing", zovur_getFileInfo, t.pack(missing), ok()),
  case("getFileInfo, missing, qv2", zovur_getFileInfo, t.pack(missing, "qv2"), ok()),
  case("exists, unknown key", zovur_exists, t.pack(loose, badKey),
       err("Unknown Key: " .. badKey)),
  case("getFileInfo, unknown key", zovur_getFileInfo, t.pack(archived, badKey),
       err("Unknown Key: " .. badKey)),
  case("getFileInfo, key without text", zovur_getFileInfo, t.pack(archived, {}),
       err("Access Violation")),
  case("exists, no arguments", zovur_exists, t.pack(), err(usage[zovur_exists])),
  case("getFileInfo, three arguments", zovur_getFileInfo, t.pack(loose, "raw", 1),
       err(usage[zovur_getFileInfo])),
  case("version", zovur_version, t.pack(), ok("0.2.0")),
}

local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    parts[i] = type(v) == "string" and string.format("%q", v) or tostring(v)
  end
  return "(" .. table.concat(parts, ", ") .. ")"
end

-- Runs one case; returns "right", "bridge", or what went wrong.
local function run(c)
  local got = t.pack(pcall(c.fn, unpack(c.args, 1, c.args.n)))
  if not got[1] then
    if got[2] == BRIDGE_ERROR then return "bridge" end
    if got[2] == c.want.error then return "right" end
    return "raised " .. show(got[2])
  end
  local want = c.want.results
  local same = want ~= nil and got.n - 1 == want.n
  for i = 1, want and want.n or 0 do same = same and got[i + 1] == want[i] end
  if same then return "right" end
  return "returned " .. show(unpack(got, 2, got.n))
end

t.case("without failures every case has its own outcome", function()
  for _, c in ipairs(cases) do t.eq(run(c), "right", c.name) end
end)

t.case("with a failing bridge every call ends right or with the bridge's error", function()
  local wrong, firstWrong = 0, nil
  for _, c in ipairs(cases) do c.seen = {} end
  -- The failure periods put the failure on each bridge call of each case in turn.
  for every = 1, 7 do
    qvhost.bridgeFailEvery(every)
    for _ = 1, 100 do
      for _, c in ipairs(cases) do
        local outcome = run(c)
        c.seen[outcome] = true
        if outcome ~= "right" and outcome ~= "bridge" then
          wrong = wrong + 1
          firstWrong = firstWrong or (c.name .. ": " .. outcome)
        end
      end
    end
  end
  qvhost.bridgeFailEvery(0)
  t.eq(wrong, 0, "calls with another outcome (the first: " .. tostring(firstWrong) .. ")")
  for _, c in ipairs(cases) do
    t.eq(c.seen.right, true, c.name .. ": a right outcome")
    -- A wrong argument count asks the bridge for nothing before it raises.
    if c.want.error ~= usage[c.fn] then
      t.eq(c.seen.bridge, true, c.name .. ": a bridge failure")
    end
  end
end)

t.case("after the failures every case has its own outcome again", function()
  for _, c in ipairs(cases) do t.eq(run(c), "right", c.name) end
end)

t.case("a lookup that raises a script error: it leaves through the module untouched", function()
  -- A table passes as itself; a string as its bytes (UTF-8 here, as the lookup was given it).
  local thrown = {}
  qvhost.onLookup(function(name)
    if name == utf8word .. "/archived-entry-name.bin" then error(thrown) end
    error("lookup failed: " .. name, 0)
  end, true)
  local head = qvhost.sehHead and qvhost.sehHead()
  local failedMissing = "lookup failed: " .. utf8word .. "-missing-file-name.bin"
  -- Over the name buffer's 256 bytes: what a call converts it into does not fit its frame.
  local long = string.rep(word, 600 / #word)
  local failedLong = "lookup failed: " .. string.rep(utf8word, 600 / #word)
  local calls = {
    { thrown, zovur_getFileInfo, archived, "qva" },
    { thrown, zovur_exists, archived, "qva" },
    { failedMissing, zovur_getFileInfo, missing },  -- after the loose files, keyless
    { failedMissing, zovur_exists, missing },
    { failedLong, zovur_getFileInfo, long },
    { failedLong, zovur_exists, long, "qva" },
  }
  local wrong, firstWrong = 0, nil
  local function rounds(count)
    for round = 1, count do
      for i, c in ipairs(calls) do
        local ok, got = pcall(unpack(c, 2))
        if ok or got ~= c[1] then
          wrong = wrong + 1
          firstWrong = firstWrong or ("call " .. i .. ", round " .. round .. ": " .. tostring(got))
        end
      end
    end
    collectgarbage("collect")
  end
  rounds(50)
  local before = qvhost.memoryInUse()
  rounds(500)
  local growth = qvhost.memoryInUse() - before
  qvhost.onLookup(nil)
  t.eq(wrong, 0, "calls with another outcome (the first: " .. tostring(firstWrong) .. ")")
  -- 3,000 departures: a call that lost what it owned each time would leave megabytes.
  t.eq(growth <= 1024 * 1024, true, string.format("memory in use grew by %d bytes", growth))
  if head then t.eq(qvhost.sehHead(), head, "the handler chain's head") end
  for _, c in ipairs(cases) do t.eq(run(c), "right", c.name) end
end)

os.remove(loose)
t.finish()
