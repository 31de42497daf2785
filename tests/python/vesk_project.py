"""Small projects for the module's tests: resource documents written into a directory and
compiled with compile_assets into its "target"."""
import json

import _vesk_core as m

API = "apiVersion: vesk.dev/v1alpha1\n"


def fresh_home_and_cwd(tmp_path, monkeypatch):
    """Points HOME at a fresh "home" and changes into a fresh "work", both below `tmp_path`, so that
    the default state directory and the files read from HOME are the test's own. Returns
    (home, work)."""
    home = tmp_path / "home"
    work = tmp_path / "work"
    home.mkdir()
    work.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    return home, work


def doc(kind, name, spec, labels=None):
    metadata = {"name": name}
    if labels:
        metadata["labels"] = labels
    return API + f"kind: {kind}\nmetadata: {json.dumps(metadata)}\nspec: {json.dumps(spec)}\n"


FIX = doc("Sync", "fix", {"run": {"type": "Command", "args": ["true"]}})


def asset(name, conditions, connection=None, upstreams=(), labels=None):
    """An Asset with the Conditions resource "{name}-checks" holding `conditions`; without
    conditions, an Asset with nothing to check."""
    spec = {"upstreams": list(upstreams), "onDrift": []}
    if connection:
        spec["connection"] = connection
    if not conditions:
        return [doc("Asset", name, spec, labels=labels)]
    spec["onDrift"] = [{"conditions": f"{name}-checks", "sync": "fix"}]
    return [doc("Conditions", f"{name}-checks", conditions),
            doc("Asset", name, spec, labels=labels)]


def command(name, *run, **extra):
    return {"type": "Command", "name": name, "run": list(run), **extra}


def sql(name, query, **extra):
    return {"type": "SQL", "name": name, "query": query, **extra}


def freshness(name, column, max_age="1h", **extra):
    spec = {"type": "Freshness", "name": name, "maxAge": max_age, "interval": "10m", **extra}
    if column is not None:
        spec["column"] = column
    return spec


def compile_project(root, *documents):
    """Writes the documents (each a text or a list of texts) as one resource file under
    root/"resources", compiles into root/"target" and returns the target's path as text."""
    texts = [FIX]
    for item in documents:
        texts.extend([item] if isinstance(item, str) else item)
    resources = root / "resources"
    resources.mkdir(parents=True, exist_ok=True)
    (resources / "resources.yaml").write_text("---\n".join(texts), encoding="utf-8")
    target = root / "target"
    m.compile_assets(str(resources), str(target))
    return str(target)
