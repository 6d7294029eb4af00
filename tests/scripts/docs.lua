-- Runs the docs' examples as a reader runs them: from examples/, against its two archives.
-- Every ```lua block of the docs below runs as one chunk; in it, a line `call --> result`
-- (or `call` with `--> result` on the next line) is an example whose results must equal the
-- result's values, and `--> (no results)` means none. A note in parentheses after the result
-- is for the reader; one that starts with "only " names a condition, and the example runs
-- only where it holds ("only on Windows", "only on Linux"), or is skipped and counted. Then
-- the links between the docs, and the versions they quote.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local root = arg[1] .. "/../../"
local docs = { "README.md", "docs/scripting.md" }
local platformCondition = qvhost.platform == "windows" and "only on Windows" or "only on Linux"

local ran, skipped, skippedBy = 0, 0, {}

local function trim(s) return (s:gsub("^%s+", ""):gsub("%s+$", "")) end

-- Splits "values   (note)" into the values and the note; "(no results)" alone is a result.
local function splitNote(result)
  local values, note = result:match("^(.-)%s+(%b())$")
  if values and values ~= "" then return values, note:sub(2, -2) end
  return result, nil
end

-- The example of one line, with the call from the line before when it starts with -->.
local function parseExample(line, previous)
  local call, result = line:match("^(.-)%-%->(.*)$")
  if not call then return nil end
  call = trim(call)
  local onPrevious = call == ""
  if onPrevious then call = previous and trim(previous) or "" end
  local values, note = splitNote(trim(result))
  return { call = call, values = values, note = note, onPrevious = onPrevious }
end

-- Checked by the chunk at each example: `call` and `expected` give back what they evaluate to.
local function runExample(where, note, call, expected)
  if note and note:match("^only ") and not note:find(platformCondition, 1, true) then
    skipped = skipped + 1
    local reason = note:match("^[^:;,]+")
    skippedBy[reason] = (skippedBy[reason] or 0) + 1
    return
  end
  ran = ran + 1
  t.case(where, function()
    local actual = t.pack(call())
    if expected == nil then
      t.results(actual)
    else
      t.results(actual, expected())
    end
  end)
end

-- A block's source as one chunk, each line where the doc has it, examples turned into checks.
local function blockChunk(doc, firstLine, lines)
  local out = {}
  for i = 1, firstLine - 1 do out[i] = "" end
  local count = 0
  for i, line in ipairs(lines) do
    local lineNo = firstLine + i - 1
    local example = parseExample(line, lines[i - 1])
    local nextExample = lines[i + 1] and parseExample(lines[i + 1], line)
    if nextExample and nextExample.onPrevious then
      out[lineNo] = ""  -- the next line checks this call
    elseif example then
      assert(example.call ~= "", doc .. ":" .. lineNo .. ": an example with no call")
      count = count + 1
      local where = string.format("%s:%d: %s", doc, lineNo, example.call)
      local expected = example.values == "(no results)" and "nil"
                       or "function() return " .. example.values .. " end"
      out[lineNo] = string.format("__example(%q, %s, function() return %s end, %s)", where,
                                  example.note and string.format("%q", example.note) or "nil",
                                  example.call, expected)
    else
      out[lineNo] = line
    end
  end
  return table.concat(out, "\n"), count
end

local function runDoc(doc)
  local file = assert(io.open(root .. doc, "rb"))
  local lineNo, block, blockStart, examples = 0, nil, nil, 0
  for line in file:lines() do
    lineNo = lineNo + 1
    line = line:gsub("\r$", "")
    local fence = line:match("^%s*```(%S*)")
    if block then
      if fence then
        -- A block inside a list item is indented as a whole.
        local indent = #block.indent
        for i, l in ipairs(block) do
          if l:sub(1, indent) == block.indent then block[i] = l:sub(indent + 1) end
        end
        local source, count = blockChunk(doc, blockStart, block)
        examples = examples + count
        -- Each block runs in its own globals, as a script of its own.
        local env = setmetatable({ __example = runExample }, { __index = _G })
        local chunk, err = loadstring(source, "@" .. doc)
        if chunk then
          setfenv(chunk, env)
          local ok, message = pcall(chunk)
          if not ok then err = message end
        end
        if err then t.case(doc .. ":" .. blockStart, function() error(err, 0) end) end
        block = nil
      else
        block[#block + 1] = line
      end
    elseif fence == "lua" then
      block, blockStart = { indent = line:match("^(%s*)") }, lineNo + 1
    end
  end
  file:close()
  -- A doc that lost its examples would otherwise pass unnoticed.
  t.case(doc .. " has examples", function() t.eq(examples > 0, true, doc .. " examples") end)
end

for _, doc in ipairs(docs) do runDoc(doc) end

-- Every doc, for the checks below; a doc added later is checked once it is listed here.
local allDocs = { "README.md", "CHANGELOG.md", "docs/benchmarks.md", "docs/building.md",
                  "docs/host.md", "docs/hosting.md", "docs/scripting.md", "docs/testing.md",
                  "docs/windows.md" }

local function readFile(path)
  local file = io.open(root .. path, "rb")
  if not file then return nil end
  local text = file:read("*a")
  file:close()
  return text
end

-- The lines outside code blocks, with their numbers.
local function proseLines(text)
  local lines, inCode, lineNo = {}, false, 0
  for line in (text .. "\n"):gmatch("(.-)\r?\n") do
    lineNo = lineNo + 1
    if line:match("^%s*```") then
      inCode = not inCode
    elseif not inCode then
      lines[#lines + 1] = { lineNo, line }
    end
  end
  return lines
end

-- The anchors a heading gets where the docs are read: lower case, punctuation dropped,
-- spaces made hyphens, a repeated one numbered.
local function anchors(text)
  local found, count = {}, {}
  for _, l in ipairs(proseLines(text)) do
    local heading = l[2]:match("^#+%s+(.-)%s*$")
    if heading then
      local slug = heading:lower():gsub("[^%w%s%-_\128-\255]", ""):gsub("%s", "-")
      if count[slug] then
        count[slug] = count[slug] + 1
        slug = slug .. "-" .. count[slug]
      else
        count[slug] = 0
      end
      found[slug] = true
    end
  end
  return found
end

-- "docs/../README.md" -> "README.md"
local function normalise(path)
  local parts = {}
  for part in path:gmatch("[^/]+") do
    if part == ".." and #parts > 0 and parts[#parts] ~= ".." then
      parts[#parts] = nil
    elseif part ~= "." then
      parts[#parts + 1] = part
    end
  end
  return table.concat(parts, "/")
end

local anchorsOf = {}
t.case("every link between the docs leads to a file and a heading that exist", function()
  for _, doc in ipairs(allDocs) do
    local text = assert(readFile(doc), "cannot read " .. doc)
    local folder = doc:match("^(.*/)") or ""
    for _, l in ipairs(proseLines(text)) do
      for target in l[2]:gmatch("%]%(([^)%s]+)%)") do
        if not target:match("^%a+:") then
          local path, anchor = target:match("^([^#]*)#?(.*)$")
          path = path == "" and doc or normalise(folder .. path)
          local where = string.format("%s:%d: link %s", doc, l[1], target)
          local linked = readFile(path)
          if t.eq(linked ~= nil, true, where .. ": no file " .. path) and anchor ~= "" then
            anchorsOf[path] = anchorsOf[path] or anchors(linked)
            t.eq(anchorsOf[path][anchor], true, where .. ": no heading #" .. anchor)
          end
        end
      end
    end
  end
end)

-- A version bump that forgets a doc shows here, not in a reader's hands.
t.case("every version the docs quote is the build's", function()
  local version = os.getenv("ZOVUR_VERSION")
  if not t.eq(type(version), "string", "ZOVUR_VERSION from the test's environment") then return end
  local patterns = { '"(%d+%.%d+%.%d+)"', "zovur%-(%d+%.%d+%.%d+)%-win32",
                     "Version (%d+%.%d+%.%d+)%.0%f[^%d.]" }
  for _, doc in ipairs(allDocs) do
    if doc ~= "CHANGELOG.md" then
      for _, l in ipairs(proseLines(assert(readFile(doc)))) do
        for _, pattern in ipairs(patterns) do
          for quoted in l[2]:gmatch(pattern) do
            t.eq(quoted, version, string.format("%s:%d: version", doc, l[1]))
          end
        end
      end
    end
  end
end)

local reasons = {}
for reason, n in pairs(skippedBy) do reasons[#reasons + 1] = string.format("%s: %d", reason, n) end
table.sort(reasons)
print(string.format("doc examples: %d ran, %d skipped%s", ran, skipped,
                    #reasons > 0 and " (" .. table.concat(reasons, ", ") .. ")" or ""))
t.finish()
