-- zovur_bench's driver: every case against its floor, called from Lua as a script calls it.
-- The host provides `bench` (clock, floors, callgrind brackets, mode) and the module's
-- functions; the working folder holds data/maps/field01.bin and nothing else.

local found, missing, archived = "data/maps/field01.bin", "data/maps/field99.bin", "data/maps/field02.bin"
local floorName = bench.floorName
local linux = floorName == "access"
-- Under Wine the attribute query costs microseconds, so the module's share must be smaller.
local rawGoal = linux and 1.10 or 1.05

-- A name beyond ASCII (16 bytes of UTF-8; 12 of host text in code page 932) and its ASCII
-- twin of the same length in host text, each a loose file and an archive entry.
local wideUtf8 = "\227\130\171\227\130\191\227\130\171\227\131\138.txt"  -- カタカナ.txt
local wideHost = bench.hostText(wideUtf8)
local wideMissing = bench.hostText("\227\130\171\227\130\191\227\130\171\227\131\142.txt")
local twin = ("abcdefghijklmnopqrstuvwxyz"):sub(1, #wideHost - 4) .. ".txt"
local twinMissing = ("abcdefghijklmnopqrstuvwxyz"):sub(2, #wideHost - 3) .. ".txt"
-- Only a code page that holds the name gives it a twin: Linux, and 932 under Wine.
local hasWide = wideHost:find("?", 1, true) == nil
if hasWide then
  bench.touch(wideUtf8)
  bench.touch(twin)
  bench.addEntry(wideUtf8, bench.hostText("\227\130\171\227\130\191\227\130\171\227\131\138.TXT"), 300, 5)
  bench.addEntry(twin, twin:upper(), 300, 5)
end

local hasLfs, lfs = pcall(require, "lfs")

local cases, byId = {}, {}
local function case(c)
  cases[#cases + 1] = c
  byId[c.id] = c
end

-- A case calls f(a, k), or f(a) without `k`, or f with `args`; `expect` is its first result,
-- or the result at `at`.
-- Goals: `goal` is a time ratio to `floor`, on the platform that `goalOn` names (both when
-- nil); `bareGoal` bounds the instructions a case adds over its bare function `bare`;
-- `twinGoal` bounds what a case beyond ASCII adds over its ASCII twin `twin`.
case{id = "query.found", label = floorName .. ", found (floor)", f = bench.floorQuery, a = found,
     expect = true}
case{id = "query.missing", label = floorName .. ", missing (floor)", f = bench.floorQuery,
     a = missing, expect = false}
case{id = "bridged.found", label = floorName .. " through the bridge, found",
     f = bench_bridgedFloorQuery, a = found, expect = true, floor = "query.found"}
case{id = "bridged.missing", label = floorName .. " through the bridge, missing",
     f = bench_bridgedFloorQuery, a = missing, expect = false, floor = "query.missing"}
if hasLfs then
  case{id = "lfs.found", label = 'lfs.attributes(name, "mode"), found', f = lfs.attributes,
       a = found, k = "mode", expect = "file", floor = "query.found"}
  case{id = "lfs.missing", label = 'lfs.attributes(name, "mode"), missing', f = lfs.attributes,
       a = missing, k = "mode", expect = nil, floor = "query.missing"}
end
case{id = "bare.exists.raw.found", label = 'bare exists(name, "raw"), found', f = bench_bareExists,
     a = found, k = "raw", expect = true, floor = "query.found"}
case{id = "exists.raw.found", label = 'zovur_exists(name, "raw"), found', f = zovur_exists,
     a = found, k = "raw", expect = true, floor = "query.found", goal = rawGoal,
     bare = "bare.exists.raw.found", bareGoal = 100}
case{id = "exists.raw.missing", label = 'zovur_exists(name, "raw"), missing', f = zovur_exists,
     a = missing, k = "raw", expect = false, floor = "query.missing", goal = rawGoal,
     beats = hasLfs and "lfs.missing" or nil}
case{id = "exists.loose", label = "zovur_exists(name), loose file", f = zovur_exists, a = found,
     expect = true, floor = "query.found"}
case{id = "getFileInfo.raw.found", label = 'zovur_getFileInfo(name, "raw"), found',
     f = zovur_getFileInfo, a = found, k = "raw", expect = found, floor = "query.found", goal = 1.4}
case{id = "qva.floor", label = "QVAGetFile, found (floor)", f = bench.floorQva, a = archived,
     expect = true}
case{id = "bare.exists.qva.found", label = 'bare exists(name, "qva"), found', f = bench_bareExists,
     a = archived, k = "qva", expect = true, floor = "qva.floor"}
case{id = "exists.qva.found", label = 'zovur_exists(name, "qva"), found', f = zovur_exists,
     a = archived, k = "qva", expect = true, floor = "bare.exists.qva.found", goal = 1.10,
     bare = "bare.exists.qva.found", bareGoal = 100}
case{id = "bare.getFileInfo.qva.found", label = 'bare getFileInfo(name, "qva"), found',
     f = bench_bareGetFileInfo, a = archived, k = "qva", expect = "DATA/MAPS/FIELD02.BIN",
     floor = "qva.floor"}
case{id = "getFileInfo.qva.found", label = 'zovur_getFileInfo(name, "qva"), found',
     f = zovur_getFileInfo, a = archived, k = "qva", expect = "DATA/MAPS/FIELD02.BIN",
     floor = "qva.floor", bare = "bare.getFileInfo.qva.found", bareGoal = 100}
-- A call that fails, against one that finds its file, each caught as a script catches errors.
case{id = "pcall.exists.qva.found", label = 'pcall(zovur_exists, name, "qva"), found', f = pcall,
     args = {zovur_exists, archived, "qva"}, at = 2, expect = true, floor = "exists.qva.found"}
case{id = "pcall.exists.failing", label = 'pcall(zovur_exists, "a", "zip"), failing', f = pcall,
     args = {zovur_exists, "a", "zip"}, at = 2, expect = "Unknown Key: zip",
     floor = "pcall.exists.qva.found", goal = 2}

-- Each case beyond ASCII: its ASCII twin, a C function that makes only the conversion calls
-- the case needs, once each (none on Linux, where host text is UTF-8), and its floor, made
-- round by round from the two: the twin plus the conversion calls, less the loop and call
-- that the conversion function's own figure holds.
local storedWide = bench.hostText("\227\130\171\227\130\191\227\130\171\227\131\138.TXT")
if hasWide then
  local twinCases = {
    { id = "exists.raw.found", label = 'exists(name, "raw"), found', f = zovur_exists, k = "raw",
      name = wideHost, twin = twin, expect = true, twinGoal = 150 },
    { id = "exists.raw.missing", label = 'exists(name, "raw"), missing', f = zovur_exists,
      k = "raw", name = wideMissing, twin = twinMissing, expect = false, twinGoal = 150 },
    { id = "exists.qva.found", label = 'exists(name, "qva"), found', f = zovur_exists, k = "qva",
      name = wideHost, twin = twin, expect = true, twinGoal = 150 },
    { id = "getFileInfo.qva.found", label = 'getFileInfo(name, "qva"), found',
      f = zovur_getFileInfo, k = "qva", name = wideHost, twin = twin, expect = storedWide,
      twinExpect = twin:upper(), stored = storedWide, twinGoal = 300 },
    { id = "getFileInfo.raw.found", label = 'getFileInfo(name, "raw"), found',
      f = zovur_getFileInfo, k = "raw", name = wideHost, twin = twin, expect = wideHost,
      twinExpect = twin },
  }
  for _, t in ipairs(twinCases) do
    local twinExpect = t.twinExpect
    if twinExpect == nil then twinExpect = t.expect end
    case{id = "twin." .. t.id, label = "zovur_" .. t.label .. ", ASCII twin", f = t.f, a = t.twin,
         k = t.k, expect = twinExpect}
    case{id = "convert." .. t.id, label = "  its conversions to UTF-8, once each", f = bench.convertCalls,
         a = t.name, k = t.stored or ""}
    case{id = "floor." .. t.id, label = "  ASCII twin + those conversions (floor)",
         sum = { "twin." .. t.id, "convert." .. t.id }, less = "noop"}
    case{id = "wide." .. t.id, label = "zovur_" .. t.label .. ", beyond ASCII", f = t.f,
         a = t.name, k = t.k, expect = t.expect, floor = "floor." .. t.id,
         goal = 1.10, goalOn = "windows", twin = "twin." .. t.id, twinGoal = t.twinGoal}
  end
end

case{id = "noop", label = "an empty C function (loop and call)", f = bench.noop, a = found,
     k = "raw"}

-- --only PATTERN keeps the cases whose id it finds, with the cases they are measured against.
if bench.only ~= "" then
  local keep = {}
  local function add(id)
    local c = byId[id]
    if not c or keep[id] then return end
    keep[id] = true
    for _, other in ipairs({ c.floor or false, c.bare or false, c.twin or false, c.beats or false,
                             c.less or false }) do
      if other then add(other) end
    end
    for _, part in ipairs(c.sum or {}) do add(part) end
  end
  for _, c in ipairs(cases) do
    if c.id:find(bench.only) then add(c.id) end
  end
  local kept = {}
  for _, c in ipairs(cases) do
    if keep[c.id] then kept[#kept + 1] = c end
  end
  cases = kept
end

-- The cases that run; a floor made from others (`sum`, `less`) is worked out from theirs.
local runs = {}
for _, c in ipairs(cases) do
  if not c.sum then runs[#runs + 1] = c end
end
-- A made floor's figure, from the figures `of` gives for its parts.
local function made(c, of)
  local total = -of(byId[c.less])
  for _, part in ipairs(c.sum) do total = total + of(byId[part]) end
  return total
end

-- One loop a case, compiled on its own so that every case runs the same code shape.
for _, c in ipairs(runs) do
  local args = c.args or (c.k and { c.a, c.k } or { c.a })
  local names = {}
  for i = 1, #args do names[i] = "a" .. i end
  local list = table.concat(names, ", ")
  local src = "local f, " .. list .. " = ... return function(n) for _ = 1, n do f(" .. list
              .. ") end end"
  c.loop = assert(loadstring(src, "=" .. c.id))(c.f, unpack(args))
  if c.expect ~= nil or c.id == "lfs.missing" then
    local got = select(c.at or 1, c.f(unpack(args)))
    if got ~= c.expect then
      error(c.label .. ": expected " .. tostring(c.expect) .. ", got " .. tostring(got))
    end
  end
end

local function median(values)
  local xs = {}
  for i, v in ipairs(values) do xs[i] = v end
  table.sort(xs)
  local n = #xs
  if n % 2 == 1 then return xs[(n + 1) / 2] end
  return (xs[n / 2] + xs[n / 2 + 1]) / 2
end

local function quantile(sorted, q)
  return sorted[math.max(1, math.min(#sorted, math.floor(q * (#sorted - 1) + 1.5)))]
end

local function pad(s, width) return s .. string.rep(" ", width - #s) end
-- A floor's label where another case names it.
local function floorLabel(c) return (c.label:gsub(" %(floor%)", ""):gsub("^%s+", "")) end
local function lpad(s, width) return string.rep(" ", width - #s) .. s end

if bench.mode == "counted" then
  -- Under callgrind: each case counted alone, after a warm-up that binds and fills caches.
  for _, c in ipairs(runs) do
    c.loop(100)
    bench.startCount()
    c.loop(bench.calls)
    bench.stopCount(c.id)
  end
  return
end

if bench.mode == "instructions" then
  local n = bench.calls
  print(string.format("zovur_bench: instructions per call (callgrind, user mode), %d calls a case", n))
  print("Each count includes the Lua loop and the call; 'added' is the count less its floor's.")
  print()
  print(pad("case", 56) .. lpad("Ir/call", 9) .. "   " .. pad("floor", 50) .. lpad("added", 8)
        .. "   goal")
  local function counted(c)
    local ir = bench.counts[c.id]
    return ir and ir / n
  end
  for _, c in ipairs(cases) do
    if c.sum then
      local ok, ir = pcall(made, c, function(part) return assert(counted(part)) end)
      c.ir = ok and ir or nil
    else
      c.ir = counted(c)
    end
    local line = pad(c.label, 56) .. lpad(c.ir and string.format("%.0f", c.ir) or "-", 9)
    local f = c.floor and byId[c.floor]
    if f and c.ir and f.ir then
      c.added = c.ir - f.ir
      line = line .. "   " .. pad(floorLabel(f), 50)
             .. lpad(string.format("%+.0f", c.added), 8)
    end
    for _, g in ipairs({ { c.bare, c.bareGoal, "bare" }, { c.twin, c.twinGoal, "twin" } }) do
      local other = g[1] and byId[g[1]]
      if other and c.ir and other.ir then
        local added = c.ir - other.ir
        line = line .. string.format("   %s %+.0f", g[3], added)
        if g[2] then
          line = line .. string.format(" (<= %+d %s)", g[2], added <= g[2] and "met" or "NOT MET")
        end
      end
    end
    print(line)
  end

  print()
  local allMet = true
  -- The module's own share: what a case adds over another that makes the same calls.
  local function over(c, otherId, limit, what)
    local other = byId[otherId]
    local added = c.ir and other.ir and c.ir - other.ir
    local met = added ~= nil and added <= limit
    allMet = allMet and met
    print(string.format("goal %-56s %s over %s (<= %+d): %s", c.label,
                        added and string.format("%+.0f", added) or "-", what or other.label,
                        limit, met and "met" or "NOT MET"))
  end
  for _, c in ipairs(cases) do
    if c.bareGoal then over(c, c.bare, c.bareGoal) end
    if c.twinGoal then over(c, c.twin, c.twinGoal, "its ASCII twin") end
  end
  print(allMet and "all instruction goals met" or "some instruction goals not met")
  return
end

-- Timed: interleaved rounds, each case's loop sized to take about 10 ms.
local now = bench.now
for _, c in ipairs(runs) do
  c.loop(200)
  local t0 = now()
  c.loop(1000)
  local perCall = (now() - t0) / 1000
  c.n = bench.calls > 0 and bench.calls or math.max(200, math.floor(1e7 / math.max(perCall, 1)))
  c.samples = {}
end
collectgarbage("collect")
local rounds = bench.rounds
for r = 1, rounds do
  for j = 0, #runs - 1 do
    local c = runs[(r + j) % #runs + 1]
    local t0 = now()
    c.loop(c.n)
    c.samples[#c.samples + 1] = (now() - t0) / c.n
  end
end
for _, c in ipairs(cases) do
  if c.sum then
    c.samples = {}
    for r = 1, rounds do
      c.samples[r] = made(c, function(part) return part.samples[r] end)
    end
  end
end

print(string.format("zovur_bench: ns per call, median of %d interleaved rounds (floor: %s; code page %d);",
                    rounds, floorName, bench.codePage()))
print("ratio: median of each round's ratio to its floor; spread: interquartile range / median")
print()
print(pad("case", 56) .. lpad("ns/call", 9) .. lpad("spread", 8) .. "   " .. pad("floor", 50)
      .. lpad("ratio", 7) .. "   goal")
for _, c in ipairs(cases) do
  c.ns = median(c.samples)
  local sorted = {}
  for i, v in ipairs(c.samples) do sorted[i] = v end
  table.sort(sorted)
  local spread = (quantile(sorted, 0.75) - quantile(sorted, 0.25)) / c.ns * 100
  local line = pad(c.label, 56) .. lpad(string.format("%.1f", c.ns), 9)
               .. lpad(string.format("%.1f%%", spread), 8)
  local f = c.floor and byId[c.floor]
  if f then
    -- Each round's ratio against the same round's floor, so that a load that comes and goes
    -- moves both sides of the ratio together.
    local ratios = {}
    for r = 1, #f.samples do ratios[r] = c.samples[r] / f.samples[r] end
    c.ratio = median(ratios)
    line = line .. "   " .. pad(floorLabel(f), 50)
           .. lpad(string.format("%.3fx", c.ratio), 7)
    if c.goal and (c.goalOn == nil or c.goalOn == bench.platform) then
      line = line .. string.format("   <= %.2fx %s", c.goal, c.ratio <= c.goal and "met" or "NOT MET")
    end
  end
  print(line)
end

print()
local allMet = true
for _, c in ipairs(cases) do
  if c.goal and (c.goalOn == nil or c.goalOn == bench.platform) then
    local met = c.ratio <= c.goal
    allMet = allMet and met
    print(string.format("goal %-56s %.3fx of %s (<= %.2fx): %s", c.label, c.ratio,
                        floorLabel(byId[c.floor]), c.goal, met and "met" or "NOT MET"))
  end
  if c.beats then
    local other = byId[c.beats]
    local met = c.ns < other.ns
    allMet = allMet and met
    print(string.format("goal %-56s faster than %s (%.1f < %.1f ns): %s", c.label, other.label,
                        c.ns, other.ns, met and "met" or "NOT MET"))
  end
end
print(allMet and "all goals met" or "some goals not met")
