import { escapeControlChars, type DisplayText } from "../format";
import type { ManualLocation } from "../ipc/types";
import { Icon } from "../ui/Icon";
import { locationFullLabel, locationShortLabel } from "./locationInput";

export interface LocationsSectionProps {
  locations: readonly ManualLocation[];
  accountLabel: DisplayText | null;
  selectedId: string | null;
  onSelect: (location: ManualLocation) => void;
  onAdd: () => void;
}

export function LocationsSection({ locations, accountLabel, selectedId, onSelect, onAdd }: LocationsSectionProps) {
  if (accountLabel == null) return null;
  return (
    <section className="sidebar__section" aria-labelledby="locations-heading">
      <h2 className="sidebar__heading">
        <span id="locations-heading" className="sidebar__heading-label">
          Locations
        </span>
        <button type="button" className="btn btn--small sidebar__add" title="Add location" onClick={onAdd}>
          <Icon name="add" size="sm" />
          <span className="sidebar__add-label">Add location</span>
        </button>
      </h2>
      {locations.length === 0 ? (
        <p className="empty__hint">No locations yet. Add a bucket, or a folder inside one, that you can open directly.</p>
      ) : (
        <ul className="buckets" aria-labelledby="locations-heading">
          {locations.map((l) => {
            const full = locationFullLabel(l);
            return (
              <li key={l.locationId}>
                <button
                  type="button"
                  className="bucket"
                  aria-label={full}
                  title={full}
                  aria-current={l.locationId === selectedId ? true : undefined}
                  onClick={() => onSelect(l)}
                >
                  <Icon name="folder" size="sm" />
                  <span className="bucket__name">{locationShortLabel(l)}</span>
                  {l.region && <span className="bucket__region">{escapeControlChars(l.region)}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
