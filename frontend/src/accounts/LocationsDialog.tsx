import { useState, type FormEvent } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { escapeControlChars, type DisplayText } from "../format";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { ManualLocation, ManualLocationInput } from "../ipc/types";
import { Modal } from "../ui/Modal";
import { TextField } from "./Field";
import {
  checkLocationFields,
  locationFieldFromError,
  locationFullLabel,
  looksLikeS3Address,
  maxLocations,
  normalizePrefix,
  parseLocationInput,
  prefixNamesError,
  type FieldErrors,
  type LocationFields,
} from "./locationInput";

export interface LocationsDialogProps {
  locations: readonly ManualLocation[];
  accountLabel: DisplayText;
  initialMode?: "list" | "add";
  awsNaming?: boolean;
  onSave: (list: ManualLocationInput[]) => Promise<ManualLocation[]>;
  onClose: () => void;
}

type View = { kind: "list" } | { kind: "form"; locationId: string | null } | { kind: "remove"; location: ManualLocation };

const emptyFields: LocationFields = { bucket: "", prefix: "", region: "" };
const asInput = (l: ManualLocation): ManualLocationInput => ({ locationId: l.locationId, bucket: l.bucket, prefix: l.prefix, region: l.region });

export function LocationsDialog({ locations, accountLabel, initialMode = "list", awsNaming = true, onSave, onClose }: LocationsDialogProps) {
  const [view, setView] = useState<View>(initialMode === "add" ? { kind: "form", locationId: null } : { kind: "list" });
  const [fields, setFields] = useState<LocationFields>(emptyFields);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [formError, setFormError] = useState<CoreError | null>(null);
  const [saving, setSaving] = useState(false);
  const [note, setNote] = useState("");

  const toList = () => {
    setFieldErrors({});
    setFormError(null);
    setView({ kind: "list" });
  };
  const toForm = (location: ManualLocation | null) => {
    setFieldErrors({});
    setFormError(null);
    setNote("");
    setFields(location ? { bucket: location.bucket, prefix: location.prefix, region: location.region ?? "" } : emptyFields);
    setView({ kind: "form", locationId: location?.locationId ?? null });
  };

  const send = async (list: ManualLocationInput[], done: string, savedIndex: number | null) => {
    setSaving(true);
    setFormError(null);
    setFieldErrors({});
    try {
      await onSave(list);
      setNote(done);
      setView({ kind: "list" });
    } catch (err) {
      const error = toCoreError(err);
      const at = savedIndex == null ? null : locationFieldFromError(error);
      if (at && at.index === savedIndex) setFieldErrors({ [at.field]: error.message });
      else setFormError(error);
    } finally {
      setSaving(false);
    }
  };

  const typeBucket = (text: string) => {
    if (!looksLikeS3Address(text)) {
      setFields((f) => ({ ...f, bucket: text }));
      return;
    }
    const parsed = parseLocationInput(text);
    if (parsed && parsed.prefix !== "" && fields.prefix !== "") {
      setFields((f) => ({ ...f, bucket: text }));
      setFieldErrors({ bucket: prefixNamesError });
      return;
    }
    setFields((f) => ({ ...f, bucket: parsed?.bucket ?? text, prefix: parsed && parsed.prefix !== "" ? parsed.prefix : f.prefix }));
    setFieldErrors({});
  };

  const leaveBucket = () => {
    const parsed = parseLocationInput(fields.bucket);
    if (!parsed || parsed.prefix === "") return;
    if (fields.prefix === "") setFields((f) => ({ ...f, bucket: parsed.bucket, prefix: parsed.prefix }));
    else setFieldErrors((e) => ({ ...e, bucket: prefixNamesError }));
  };

  const saveForm = (event: FormEvent) => {
    event.preventDefault();
    if (saving || view.kind !== "form") return;
    const parsed = parseLocationInput(fields.bucket);
    if (parsed && parsed.prefix !== "" && fields.prefix !== "") {
      setFormError(null);
      setFieldErrors({ bucket: prefixNamesError });
      return;
    }
    const bucket = (parsed?.bucket ?? fields.bucket).trim();
    const prefix = normalizePrefix(parsed && parsed.prefix !== "" ? parsed.prefix : fields.prefix);
    const errors = checkLocationFields({ bucket, prefix, region: fields.region }, awsNaming);
    const editing = view.locationId;
    if (!errors.bucket && locations.some((l) => l.locationId !== editing && l.bucket === bucket && l.prefix === prefix)) {
      errors.bucket = "That bucket and prefix are already in this account's locations.";
    }
    if (editing == null && locations.length >= maxLocations) {
      setFieldErrors({});
      setFormError({ kind: "InvalidInput", field: "locations", message: "An account can hold at most 100 locations." });
      return;
    }
    if (Object.keys(errors).length > 0) {
      setFieldErrors(errors);
      return;
    }
    const region = fields.region.trim() === "" ? null : fields.region.trim();
    if (editing == null) {
      const list = [...locations.map(asInput), { locationId: null, bucket, prefix, region }];
      void send(list, "Location added.", list.length - 1);
    } else {
      const index = locations.findIndex((l) => l.locationId === editing);
      const list = locations.map((l) => (l.locationId === editing ? { locationId: editing, bucket, prefix, region } : asInput(l)));
      void send(list, "Location saved.", index);
    }
  };

  const scope = (
    <div className="dialog__scope" data-testid="confirm-scope">
      {accountLabel}
    </div>
  );
  const status = (
    <p className="visually-hidden" role="status">
      {note}
    </p>
  );
  const errorNotice = formError && <ErrorNotice error={formError} accountLabel={accountLabel} />;

  if (view.kind === "remove") {
    const label = locationFullLabel(view.location);
    return (
      <Modal
        key="remove"
        title="Remove this location?"
        description="Quorvane forgets this shortcut. Nothing in AWS changes, the bucket is untouched, and no objects are deleted."
        closable={!saving}
        onClose={toList}
        footer={
          <>
            <button type="button" className="btn" data-autofocus disabled={saving} onClick={toList}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn--danger"
              disabled={saving}
              onClick={() => void send(locations.filter((l) => l.locationId !== view.location.locationId).map(asInput), "Location removed.", null)}
            >
              {saving ? "Removing…" : "Remove location"}
            </button>
          </>
        }
      >
        <div className="dialog__danger" data-testid="confirm-scope">
          {label} · {accountLabel}
        </div>
        {errorNotice}
      </Modal>
    );
  }

  if (view.kind === "form") {
    const adding = view.locationId == null;
    return (
      <Modal
        key="form"
        title={adding ? "Add location" : "Edit location"}
        description="A location is a bucket, and optionally a folder inside it, that Quorvane opens directly — for an account that cannot list its buckets, or cannot read a bucket's root."
        closable={!saving}
        onClose={toList}
      >
        {scope}
        {errorNotice}
        <form onSubmit={saveForm} noValidate>
          <TextField
            label="Bucket"
            placeholder="my-bucket or s3://my-bucket/folder/"
            hint="Paste an s3:// URI or an ARN and the folder is split out for you."
            error={fieldErrors.bucket}
            value={fields.bucket}
            onValue={typeBucket}
            onBlur={leaveBucket}
            spellCheck={false}
            data-autofocus
          />
          <TextField
            label="Folder (prefix)"
            placeholder="reports/2026/"
            hint="Optional. Leave it blank for the whole bucket; a trailing “/” is added for you."
            error={fieldErrors.prefix}
            value={fields.prefix}
            onValue={(prefix) => setFields((f) => ({ ...f, prefix }))}
            spellCheck={false}
          />
          <TextField
            label="Region"
            placeholder="eu-west-1"
            hint="Optional. Only needed if auto-detection fails."
            error={fieldErrors.region}
            value={fields.region}
            onValue={(region) => setFields((f) => ({ ...f, region }))}
            spellCheck={false}
          />
          <div className="dialog__actions">
            <button type="button" className="btn" disabled={saving} onClick={toList}>
              Cancel
            </button>
            <button type="submit" className="btn btn--primary" disabled={saving}>
              {saving ? "Saving…" : adding ? "Add location" : "Save location"}
            </button>
          </div>
        </form>
      </Modal>
    );
  }

  // Each view is a dialog of its own (its key), so each takes its first focus when it opens.
  return (
    <Modal
      key="list"
      title="Manage locations"
      description="Locations are buckets, and folders inside them, that Quorvane opens directly. They are shortcuts: they grant no access, and what you can see in one is whatever your AWS permissions allow."
      closable={!saving}
      onClose={onClose}
      footer={
        <button type="button" className="btn" data-autofocus onClick={onClose}>
          Close
        </button>
      }
    >
      {scope}
      {status}
      {errorNotice}
      {locations.length === 0 ? (
        <p>No locations on this account yet.</p>
      ) : (
        <ul className="locations-editor" aria-label="Locations">
          {locations.map((l) => {
            const label = locationFullLabel(l);
            return (
              <li key={l.locationId}>
                <span className="locations-editor__label">{label}</span>
                {l.region && <span className="bucket__region">{escapeControlChars(l.region)}</span>}
                <button type="button" className="btn btn--quiet btn--small" aria-label={`Edit ${label}`} disabled={saving} onClick={() => toForm(l)}>
                  Edit
                </button>
                <button
                  type="button"
                  className="btn btn--quiet btn--small"
                  aria-label={`Remove ${label}`}
                  disabled={saving}
                  onClick={() => {
                    setFormError(null);
                    setNote("");
                    setView({ kind: "remove", location: l });
                  }}
                >
                  Remove
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="notice__actions">
        <button type="button" className="btn btn--primary btn--small" disabled={saving} onClick={() => toForm(null)}>
          Add location
        </button>
      </div>
    </Modal>
  );
}
